#pragma once

#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

// Runs `work` (a command that waits, such as a privileged one) on a thread of its own and then
// `then` on the context's thread, unless the context is gone by then. A `work` that returns a
// value hands it to `then`. The thread always ends, so `then` always runs while the context
// lives; the waits inside `work` must be bounded (the privileged-command runner's are).
template <typename Work, typename Then> void runBesideLoop(QObject *context, Work work, Then then)
{
    using Result = std::invoke_result_t<Work &>;
    QThread *thread = nullptr;
    if constexpr (std::is_void_v<Result>) {
        thread = QThread::create(std::move(work));
        QObject::connect(thread, &QThread::finished, context, std::move(then));
    } else {
        auto result = std::make_shared<Result>();
        thread = QThread::create([result, work = std::move(work)]() mutable { *result = work(); });
        QObject::connect(thread, &QThread::finished, context,
                         [result, then = std::move(then)]() mutable { then(std::move(*result)); });
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
