// The GPU render node that decides whether the views draw through OpenGL: device and driver
// folders laid out as the kernel lays out /dev/dri and /sys/class/drm.
#include "app/processsetup.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestProcessSetup : public QObject
{
    Q_OBJECT
private slots:
    void gpuRenderNode_data();
    void gpuRenderNode();
};

// Each row names the nodes to create and the text gpuRenderNode must return: "name (driver)" when
// the driver is known, the bare name when not, and an empty string when no node qualifies.
void TestProcessSetup::gpuRenderNode_data()
{
    // Each node as NAME=DRIVER (an empty driver: no driver link).
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QString>("expected");
    // With no nodes the dev/dri folder is never made, so the function is given a path that does
    // not exist.
    QTest::newRow("no device folder") << QStringList() << QString();
    QTest::newRow("display only, no render node") << QStringList{"card0=i915"} << QString();
    QTest::newRow("GPU") << QStringList{"card0=i915", "renderD128=i915"} << "renderD128 (i915)";
    QTest::newRow("virtual GEM only") << QStringList{"renderD128=vgem"} << QString();
    QTest::newRow("virtual display only") << QStringList{"renderD128=vkms"} << QString();
    // The first render node is passed over because its driver is vgem, so the next one,
    // renderD129, is the result.
    QTest::newRow("GPU after a virtual one")
        << QStringList{"renderD128=vgem", "renderD129=amdgpu"} << "renderD129 (amdgpu)";
    // The text after '=' is empty, so no driver link is made and only the node name comes back.
    QTest::newRow("driver unknown") << QStringList{"renderD128="} << "renderD128";
}

void TestProcessSetup::gpuRenderNode()
{
    QFETCH(QStringList, nodes);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString devices = root.filePath(QStringLiteral("dev/dri"));
    const QString classes = root.filePath(QStringLiteral("sys/class/drm"));
    if (!nodes.isEmpty())
        QVERIFY(QDir().mkpath(devices));
    for (const QString &node : nodes) {
        // section() splits at the first '=': "renderD129=amdgpu" gives name "renderD129" and
        // driver "amdgpu", and "renderD128=" gives an empty driver.
        const QString name = node.section(QLatin1Char('='), 0, 0);
        const QString driver = node.section(QLatin1Char('='), 1);
        QFile device(devices + QLatin1Char('/') + name);
        // Opening for writing creates the device entry as an empty regular file.
        QVERIFY(device.open(QIODevice::WriteOnly));
        const QString deviceDir = classes + QLatin1Char('/') + name + QStringLiteral("/device");
        QVERIFY(QDir().mkpath(deviceDir));
        if (!driver.isEmpty()) {
            // The driver link points at a folder named after the driver, as sysfs does, so only
            // the target's last path part carries the driver name.
            const QString target = root.filePath(QStringLiteral("sys/bus/pci/drivers/") + driver);
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, deviceDir + QStringLiteral("/driver")));
        }
    }
    QCOMPARE(ProcessSetup::gpuRenderNode(devices, classes), expected);
}

TARNWICK_TEST_MAIN(TestProcessSetup)
#include "tst_processsetup.moc"
