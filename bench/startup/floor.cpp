// The floor of the start-up and key benchmarks: the least a QML window program does to show a
// window ("bench-startup-floor"), or a window with one text field ("bench-startup-floor field").
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    const bool field = argc > 1 && QByteArray(argv[1]) == "field";
    QQmlApplicationEngine engine(QUrl(field ? QStringLiteral("qrc:/floor/field.qml")
                                            : QStringLiteral("qrc:/floor/main.qml")));
    return app.exec();
}
