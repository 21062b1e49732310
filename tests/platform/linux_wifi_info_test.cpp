// The Linux Wi-Fi facts: the kernel's wireless table read as text, and
// NetworkManager played by a stand-in on a private D-Bus daemon (radio,
// devices, access point, rate), including a service that never answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>

#include "platform/linux/linux_wifi_info.h"
#include "support/private_bus.h"

namespace {

using zev::platform::WifiFacts;

TEST(WirelessTable, LevelsByInterface) {
    const std::string text =
            "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
            " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
            "wlp2s0: 0000   54.  -56.  -256        0      0      0      0     37        0\n"
            "  wlan1: 0000   70  -30  -95        0      0      0      0      0        0\n"
            " wlan2: 0000   40.  200.  0        0      0      0      0      0        0\n"  // unsigned-byte scale
            " wlan3: 0000\n"                                                               // short line
            " wlan4: 0000   40.  junk  0\n";
    const auto levels = zev::platform::parseWirelessTable(text);
    const std::map<std::string, int> expected = {{"wlp2s0", -56}, {"wlan1", -30}, {"wlan2", -56}};
    EXPECT_EQ(levels, expected);
    EXPECT_TRUE(zev::platform::parseWirelessTable("").empty());
}

TEST(WirelessTable, StrengthStandsForALevel) {
    EXPECT_EQ(zev::platform::strengthToDbm(100), -40);
    EXPECT_EQ(zev::platform::strengthToDbm(0), -100);
    EXPECT_EQ(zev::platform::strengthToDbm(50), -70);
    EXPECT_EQ(zev::platform::strengthToDbm(250), -40);
    EXPECT_EQ(zev::platform::strengthToDbm(-3), -100);
}

// ---- a stand-in NetworkManager

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(bool WirelessEnabled READ wirelessEnabled)
public:
    bool wirelessEnabled() const { return enabled; }
    bool enabled = true;
    bool silent = false;  // GetDevices never answers
public slots:
    QList<QDBusObjectPath> GetDevices(const QDBusMessage& msg) {
        if (silent) {
            msg.setDelayedReply(true);  // and no reply ever comes
            return {};
        }
        return {QDBusObjectPath("/org/freedesktop/NetworkManager/Devices/1"),
                QDBusObjectPath("/org/freedesktop/NetworkManager/Devices/2")};
    }
};

class Device : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ deviceType)
    Q_PROPERTY(QString Interface READ interface)
public:
    Device(QObject* parent, uint type, QString iface) : QDBusAbstractAdaptor(parent), type_(type), iface_(iface) {}
    uint deviceType() const { return type_; }
    QString interface() const { return iface_; }

private:
    uint type_;
    QString iface_;
};

class Wireless : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
    Q_PROPERTY(QDBusObjectPath ActiveAccessPoint READ activeAccessPoint)
    Q_PROPERTY(uint Bitrate READ bitrate)
public:
    explicit Wireless(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QDBusObjectPath activeAccessPoint() const {
        return QDBusObjectPath("/org/freedesktop/NetworkManager/AccessPoint/7");
    }
    uint bitrate() const { return 54000; }
};

class AccessPoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.AccessPoint")
    Q_PROPERTY(QByteArray Ssid READ ssid)
    Q_PROPERTY(uchar Strength READ strength)
public:
    QByteArray ssid() const { return QByteArray("Room:2:East"); }
    uchar strength() const { return 50; }
};

using zev::test::PrivateBus;

class LinuxWifi : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        table = ::testing::TempDir() + "wireless-" + std::to_string(getpid());
        std::ofstream(table) << "Inter-| sta-|   Quality        |\n face | tus | link level noise |\n"
                                "wlx0: 0000   54.  -55.  -256        0      0      0      0     37        0\n";
        // The stand-in answers on a thread of its own: the backend's calls block.
        serviceThread.start();
        service = new QDBusConnection(
                QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-networkmanager"));
        ASSERT_TRUE(service->isConnected());
        manager = new Manager;
        wired = new QObject;
        new Device(wired, 1, "eth0");
        wifi = new QObject;
        new Device(wifi, 2, "wlx0");
        new Wireless(wifi);
        ap = new AccessPoint;
        // Registered while still on this thread: Qt D-Bus gives each object a
        // child relay, which a parent on another thread can't take (it would
        // be left without a parent, never deleted). The move takes the relays along.
        const auto all = QDBusConnection::ExportAllContents | QDBusConnection::ExportAdaptors;
        ASSERT_TRUE(service->registerObject("/org/freedesktop/NetworkManager", manager, all));
        ASSERT_TRUE(service->registerObject("/org/freedesktop/NetworkManager/Devices/1", wired, all));
        ASSERT_TRUE(service->registerObject("/org/freedesktop/NetworkManager/Devices/2", wifi, all));
        ASSERT_TRUE(service->registerObject("/org/freedesktop/NetworkManager/AccessPoint/7", ap, all));
        for (QObject* o : {static_cast<QObject*>(manager), wired, wifi, static_cast<QObject*>(ap)})
            o->moveToThread(&serviceThread);
        ASSERT_TRUE(service->registerService("org.freedesktop.NetworkManager"));
    }
    void TearDown() override {
        if (service) {
            service->unregisterService("org.freedesktop.NetworkManager");
            for (const char* path :
                 {"/org/freedesktop/NetworkManager", "/org/freedesktop/NetworkManager/Devices/1",
                  "/org/freedesktop/NetworkManager/Devices/2", "/org/freedesktop/NetworkManager/AccessPoint/7"})
                service->unregisterObject(path);
            QDBusConnection::disconnectFromBus("fake-networkmanager");
            delete service;
        }
        // Deleted on their own thread (its end runs the deferred deletes):
        // their relays take no signal from another thread.
        for (QObject* o : {static_cast<QObject*>(manager), wired, wifi, static_cast<QObject*>(ap)})
            if (o) o->deleteLater();
        serviceThread.quit();
        serviceThread.wait();
        std::remove(table.c_str());
    }

    std::unique_ptr<zev::platform::WifiInfo> backend(int timeoutMs = 20000) {
        zev::platform::LinuxWifiOptions o;
        o.busAddress = bus.address();
        o.wirelessTable = table;
        o.timeoutMs = timeoutMs;
        return zev::platform::makeLinuxWifiInfo(o);
    }

    PrivateBus bus;
    std::string table;
    QThread serviceThread;
    QDBusConnection* service = nullptr;
    Manager* manager = nullptr;
    QObject* wired = nullptr;
    QObject* wifi = nullptr;
    AccessPoint* ap = nullptr;
};

TEST_F(LinuxWifi, ReadsTheAssociatedNetworkRateAndLevel) {
    const WifiFacts f = backend()->read();
    EXPECT_EQ(f.radio, WifiFacts::Radio::On);
    EXPECT_EQ(f.ssid, "Room:2:East");
    ASSERT_TRUE(f.rateMbps);
    EXPECT_DOUBLE_EQ(*f.rateMbps, 54.0);
    ASSERT_TRUE(f.levelDbm);
    EXPECT_EQ(*f.levelDbm, -55);  // from the kernel's table, not the strength

    // An interface the table lacks takes its level from the access point's strength.
    std::ofstream(table) << "Inter-| sta-|\n face | tus |\n";
    const WifiFacts g = backend()->read();
    ASSERT_TRUE(g.levelDbm);
    EXPECT_EQ(*g.levelDbm, -70);
}

TEST_F(LinuxWifi, RadioOffIsOff) {
    manager->enabled = false;
    const WifiFacts f = backend()->read();
    EXPECT_EQ(f.radio, WifiFacts::Radio::Off);
    EXPECT_TRUE(f.ssid.empty());
}

TEST_F(LinuxWifi, ASilentServiceEndsInItsTimeOut) {
    manager->silent = true;
    const WifiFacts f = backend(300)->read();  // the test's own time-out guards a hang
    EXPECT_EQ(f.radio, WifiFacts::Radio::Unknown);
    EXPECT_TRUE(f.ssid.empty());
}

TEST(LinuxWifiNoService, NoBusOrNoServiceIsUnknown) {
    zev::platform::LinuxWifiOptions o;
    o.busAddress = "unix:path=/nonexistent/zev-test-bus";
    EXPECT_EQ(zev::platform::makeLinuxWifiInfo(o)->read().radio, WifiFacts::Radio::Unknown);
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    o.busAddress = bus.address();
    const WifiFacts f = zev::platform::makeLinuxWifiInfo(o)->read();
    EXPECT_EQ(f.radio, WifiFacts::Radio::Unknown);
}

}  // namespace

#include "linux_wifi_info_test.moc"
