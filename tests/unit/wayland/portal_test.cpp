// The screenshot portal client against a fake portal on a private session bus: the
// answer is taken only from the portal, the file it wrote is read and deleted, a
// request given up is withdrawn, and every refusal, silence or absence is a clear
// message. The quick PNG reader gives
// what Qt's reader gives, leaves other kinds of PNG to it and refuses damaged files.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/png_decode.h"
#include "platform/wayland/portal_capture.h"
#include "platform/wayland/portal_request.h"
#include "unit/wayland/png_files.h"

namespace kadrix::wayland {
namespace {

using namespace png_files;

// Qt's reading of a file, as the picture is kept.
QImage QtReading(const std::string& file) {
  QImage image = QImage::fromData(QByteArray::fromStdString(file), "PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

PngDecode Decode(const std::string& file, QImage& out, PngBuffers* reserved = nullptr) {
  return DecodePng(reinterpret_cast<const unsigned char*>(file.data()), file.size(), out, reserved);
}

// What the fake portal does with the next Screenshot call.
struct Script {
  bool Answer = true;
  uint Code = 0;
  QString Uri;         // sent as results["uri"] when not empty
  bool Spoof = false;  // the answer comes from another bus name, sent to us alone
  // As KDE's portal: the picture goes into this folder, and "cancelled" (1) is the
  // answer when it is missing at the call.
  QString Folder;
  QString Refusal;  // when set, the call itself fails with this error message
};

// Every Request object the fake portal hands out (the whole subtree, there before
// any call): counts their Close calls.
class FakeRequests : public QDBusVirtualObject {
 public:
  std::atomic<int> Closed{0};

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.interface() != QStringLiteral("org.freedesktop.portal.Request") ||
        message.member() != QStringLiteral("Close"))
      return false;
    ++Closed;
    return true;
  }
};

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
 public:
  FakePortal(QDBusConnection portal, QDBusConnection stranger)
      : portal_(std::move(portal)), stranger_(std::move(stranger)) {}
  Script Next;
  QVariantMap LastOptions;
  FakeRequests Requests;

 public slots:
  QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& call) {
    LastOptions = options;
    if (!Next.Refusal.isEmpty()) {
      call.setDelayedReply(true);
      portal_.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         Next.Refusal));
      return {};
    }
    QString sender = call.service().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                         u'/' + options.value(QStringLiteral("handle_token")).toString();
    if (Next.Answer) {
      QVariantMap results;
      uint code = Next.Code;
      if (!Next.Folder.isEmpty() && !QFileInfo(Next.Folder).isDir()) code = 1;
      if (!Next.Uri.isEmpty()) results.insert(QStringLiteral("uri"), Next.Uri);
      // A stranger's answer goes to us alone: the bus would not pass on a broadcast one.
      QDBusMessage signal =
          Next.Spoof ? QDBusMessage::createTargetedSignal(
                           call.service(), path, QStringLiteral("org.freedesktop.portal.Request"),
                           QStringLiteral("Response"))
                     : QDBusMessage::createSignal(path,
                                                  QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Response"));
      signal << code << results;
      (Next.Spoof ? stranger_ : portal_).send(signal);
    }
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection portal_, stranger_;
};

TEST(PngReading, GivesWhatQtReads) {
  for (const PngKind& k : ReadableKinds()) {
    SCOPED_TRACE(k.name);
    const std::string file = WritePng(k);
    ASSERT_FALSE(file.empty());
    const QImage expected = QtReading(file);
    ASSERT_FALSE(expected.isNull());
    QImage image;
    ASSERT_EQ(Decode(file, image), PngDecode::Decoded);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image, expected);
    // Into memory made ready for this size, and beside memory made for another.
    PngBuffers fits, other;
    fits.Reserve(k.width, k.height);
    other.Reserve(k.width + 1, k.height);
    QImage a, b;
    ASSERT_EQ(Decode(file, a, &fits), PngDecode::Decoded);
    ASSERT_EQ(Decode(file, b, &other), PngDecode::Decoded);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
  }
}

TEST(PngReading, LeavesOtherKindsToQt) {
  for (const PngKind& k : OtherKinds()) {
    SCOPED_TRACE(k.name);
    const std::string file = WritePng(k);
    ASSERT_FALSE(file.empty());
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(0xFF123456u);
    const QImage before = image;
    EXPECT_EQ(Decode(file, image), PngDecode::Unsupported);
    EXPECT_EQ(image, before);
  }
  // So is a stream with more than the rows (as libpng, Qt reads the rows and ignores
  // the rest), and a file that is no PNG at all.
  QImage image;
  EXPECT_EQ(Decode(HandMadePng(4, 2, Rows(4, 2, 0) + std::string(50, '\0')), image),
            PngDecode::Unsupported);
  EXPECT_EQ(Decode("GIF89a", image), PngDecode::Unsupported);
}

TEST(PngReading, RefusesDamagedFiles) {
  for (const auto& [name, file] : DamagedFiles()) {
    SCOPED_TRACE(name);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(0xFF123456u);
    const QImage before = image;
    PngBuffers reserved;
    reserved.Reserve(64, 32);
    EXPECT_EQ(Decode(file, image, &reserved), PngDecode::Broken);
    EXPECT_EQ(image, before);
  }
}

class PortalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A bus of our own: the address comes back on a pipe, the daemon dies with the suite.
    FILE* out =
        popen(DBUS_DAEMON " --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {}, pid[32] = {};
    ASSERT_NE(fgets(address, sizeof address, out), nullptr);
    ASSERT_NE(fgets(pid, sizeof pid, out), nullptr);
    pclose(out);
    address[strcspn(address, "\n")] = 0;
    daemonPid_ = atoi(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    static int argc = 1;
    static char name[] = "portal_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);

    thread_ = new QThread;
    thread_->start();
    QDBusConnection portal = QDBusConnection::connectToBus(QString::fromUtf8(address), "portal");
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QString::fromUtf8(address), "stranger");
    ASSERT_TRUE(portal.isConnected());
    fake_ = new FakePortal(portal, stranger);
    fake_->moveToThread(thread_);
    fake_->Requests.moveToThread(thread_);
    ASSERT_TRUE(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), fake_,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal.registerVirtualObject(
        QStringLiteral("/org/freedesktop/portal/desktop/request"), &fake_->Requests,
        QDBusConnection::SubPath));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }

  static void TearDownTestSuite() {
    thread_->quit();
    thread_->wait();
    if (daemonPid_ > 0) kill(daemonPid_, SIGTERM);
  }

  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // A picture file as the portal writes it; returns its file: URI.
  QString WritePicture(const QString& name) {
    QImage image(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(10 * x, 20 * y, 7));
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return QUrl::fromLocalFile(path).toString();
  }

  static std::string FailureOf(int timeoutMs, const std::function<void()>& whileWaiting = {}) {
    try {
      CaptureThroughPortal(StartPortalRequest(), timeoutMs, whileWaiting);
    } catch (const PlatformError& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Waits (at most 5 s) for the fake portal to have had `n` Close calls in all.
  static bool ClosedReaches(int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake_->Requests.Closed.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      QThread::msleep(10);
    }
    return true;
  }

  static inline QCoreApplication* app_ = nullptr;
  static inline QThread* thread_ = nullptr;
  static inline FakePortal* fake_ = nullptr;
  static inline int daemonPid_ = 0;
  QTemporaryDir dir_;
};

TEST_F(PortalTest, ReadsThePictureAndDeletesTheFile) {
  const QString uri = WritePicture(QStringLiteral("shot.png"));
  fake_->Next = {true, 0, uri, false, {}, {}};
  const QImage image = CaptureThroughPortal(StartPortalRequest(), 5000);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.format(), QImage::Format_RGB32);
  EXPECT_EQ(image.pixel(2, 1), qRgb(20, 20, 7));
  EXPECT_FALSE(QFile::exists(QUrl(uri).toLocalFile()));
  EXPECT_EQ(fake_->LastOptions.value(QStringLiteral("interactive")).toBool(), false);
  EXPECT_TRUE(fake_->LastOptions.contains(QStringLiteral("interactive")));
}

TEST_F(PortalTest, RefusalsAndSilenceAreMessages) {
  struct Case {
    Script script;
    int timeoutMs;
    std::string message;
  } cases[] = {
      // No dialog was asked for: "cancelled" is the desktop's failure, not the user's.
      {{true, 1, {}, false, {}, {}}, 5000,
       "Не удалось сделать снимок экрана: рабочий стол отказал."},
      {{true, 2, {}, false, {}, {}}, 5000, "Система не дала снять экран"},
      {{true, 0, {}, false, {}, {}}, 5000, "Система не отдала снимок экрана"},
      {{false, 0, {}, false, {}, {}}, 300, "Служба снимков экрана не ответила вовремя."},
      // An answer from anyone but the portal is not the portal's answer.
      {{true, 0, {}, true, {}, {}}, 300, "Служба снимков экрана не ответила вовремя."},
      {{true, 0, {}, false, {}, QStringLiteral("no screenshots here")}, 5000,
       "Не удалось снять экран: служба снимков экрана (xdg-desktop-portal) недоступна "
       "(no screenshots here)."},
  };
  for (const Case& c : cases) {
    fake_->Next = c.script;
    EXPECT_NE(FailureOf(c.timeoutMs).find(c.message), std::string::npos)
        << c.message << " / " << FailureOf(c.timeoutMs);
  }
}

// A request given up before the portal's answer is withdrawn (the wait ran out, the
// work meanwhile failed, the picture came another way); one given up after it leaves
// no file.
TEST_F(PortalTest, ARequestGivenUpIsWithdrawnOrLeavesNoFile) {
  int closed = fake_->Requests.Closed.load();
  fake_->Next = {false, 0, {}, false, {}, {}};
  EXPECT_EQ(FailureOf(300), "Служба снимков экрана не ответила вовремя.");
  EXPECT_TRUE(ClosedReaches(++closed)) << "no Close after the wait ran out";

  EXPECT_EQ(FailureOf(5000, [] { throw PlatformError("no windows"); }), "no windows");
  EXPECT_TRUE(ClosedReaches(++closed)) << "no Close after the work during the wait failed";

  StartPortalRequest().reset();
  EXPECT_TRUE(ClosedReaches(++closed)) << "no Close for a request dropped unanswered";

  const QString uri = WritePicture(QStringLiteral("unused.png"));
  fake_->Next = {true, 0, uri, false, {}, {}};
  {
    std::unique_ptr<PortalRequest> request = StartPortalRequest();
    ASSERT_TRUE(request->Wait(5000));
    EXPECT_EQ(request->Outcome().State, PortalOutcome::Kind::Answered);
    EXPECT_TRUE(QFile::exists(QUrl(uri).toLocalFile()));
  }
  EXPECT_FALSE(QFile::exists(QUrl(uri).toLocalFile()));
  QThread::msleep(100);
  EXPECT_EQ(fake_->Requests.Closed.load(), closed) << "an answered request was withdrawn";
}

TEST_F(PortalTest, NoSessionBusIsAMessage) {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS",
          "unix:path=" + QFile::encodeName(dir_.filePath(QStringLiteral("no-bus"))));
  const std::string failure = FailureOf(5000);
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  EXPECT_EQ(failure, "Не удалось снять экран: нет связи с сеансовой шиной D-Bus.");
}

TEST(PortalFiles, LocalFilePathOfAnUri) {
  const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///tmp/shot.png", "/tmp/shot.png"},
      {"file://localhost/tmp/shot.png", "/tmp/shot.png"},
      {"FILE:///tmp/a%20b%2Fc%25.png", "/tmp/a b/c%.png"},
      {"file:///home/u/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png", "/home/u/Снимок.png"},
      {"file:///tmp/shot.png?x=1#top", "/tmp/shot.png"},
      {"file://otherhost/tmp/shot.png", ""},
      {"https://example.com/shot.png", ""},
      {"/tmp/shot.png", ""},
      {"file:", ""},
      {"file:///tmp/bad%2", ""},
      {"file:///tmp/bad%zz.png", ""},
      {"file:///tmp/nul%00.png", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalFilePath(c.uri), c.path) << c.uri;
}

TEST_F(PortalTest, ACancelledRequestLeavesNoFile) {
  const QString uri = WritePicture(QStringLiteral("cancelled.png"));
  fake_->Next = {true, 1, uri, false, {}, {}};
  EXPECT_EQ(FailureOf(5000), "Не удалось сделать снимок экрана: рабочий стол отказал.");
  EXPECT_FALSE(QFile::exists(QUrl(uri).toLocalFile()));
}

// On KDE the pictures folder is made before the call (private, with its missing
// parents) and an existing one is left alone; elsewhere nothing is made.
TEST_F(PortalTest, MakesThePicturesFolderOnKde) {
  const QString home = dir_.filePath(QStringLiteral("home"));
  const QString set = dir_.filePath(QStringLiteral("set/deeper/Shots"));
  const QString kept = dir_.filePath(QStringLiteral("kept"));
  ASSERT_TRUE(QDir().mkpath(kept));
  ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup));
  struct Case {
    const char* name;
    const char* desktop;
    QString picturesDir;  // XDG_PICTURES_DIR, unset when empty
    QString folder;       // where the picture goes
    bool made;
    mode_t mode;
  } cases[] = {
      {"XDG_PICTURES_DIR", "KDE", set, set, true, 0700},
      {"the home's Pictures", "KDE", {}, home + QStringLiteral("/Pictures"), true, 0700},
      {"one desktop of a list", "foo:kde", set, set, true, 0700},
      {"an existing folder", "KDE", kept, kept, true, 0750},
      {"not KDE", "GNOME", set, set, false, 0},
  };
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir_.filePath(QStringLiteral("set"))).removeRecursively();
    QDir(home).removeRecursively();
    qputenv("XDG_CURRENT_DESKTOP", c.desktop);
    if (c.picturesDir.isEmpty())
      qunsetenv("XDG_PICTURES_DIR");
    else
      qputenv("XDG_PICTURES_DIR", QFile::encodeName(c.picturesDir));
    const QString uri = WritePicture(QStringLiteral("shot.png"));
    fake_->Next = {true, 0, uri, false, c.folder, {}};
    if (!c.made) {
      EXPECT_EQ(FailureOf(5000), "Не удалось сделать снимок экрана: рабочий стол отказал.");
      EXPECT_FALSE(QFileInfo::exists(c.folder));
      continue;
    }
    EXPECT_EQ(CaptureThroughPortal(StartPortalRequest(), 5000).size(), QSize(3, 2));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(c.folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  qunsetenv("XDG_CURRENT_DESKTOP");
  qunsetenv("XDG_PICTURES_DIR");
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", oldHome);
}

TEST_F(PortalTest, AnUnreadableFileIsAMessage) {
  const QString path = dir_.filePath(QStringLiteral("broken.png"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("\x89PNG not really");
  f.close();
  fake_->Next = {true, 0, QUrl::fromLocalFile(path).toString(), false, {}, {}};
  EXPECT_EQ(FailureOf(5000), "Не удалось прочитать снимок экрана, полученный от системы.");
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PortalTest, OtherKindsOfPngAreReadByQt) {
  for (const PngKind& k :
       {PngKind{"interlaced", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true},
        PngKind{"palette", 41, 23, PNG_COLOR_TYPE_PALETTE},
        PngKind{"rgba, 16 bits", 41, 23, PNG_COLOR_TYPE_RGB_ALPHA, 16}}) {
    SCOPED_TRACE(k.name);
    const std::string file = WritePng(k);
    const QString path = dir_.filePath(QStringLiteral("other.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file.data(), static_cast<qint64>(file.size()));
    f.close();
    fake_->Next = {true, 0, QUrl::fromLocalFile(path).toString(), false, {}, {}};
    const QImage image =
        CaptureThroughPortal(StartPortalRequest(), 5000, {}, QSize(k.width, k.height));
    // The pixels as libpng reads them, not as Qt does (Qt is what reads them here).
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = LibpngRgb(file, w, h);
    ASSERT_EQ(pixels.size(), size_t{41} * 23);
    QImage expected(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    for (uint32_t y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(expected.scanLine(static_cast<int>(y)));
      std::copy_n(&pixels[size_t{y} * w], w, line);
    }
    EXPECT_EQ(image, expected);
    EXPECT_FALSE(QFile::exists(path));
  }
}

TEST_F(PortalTest, ADamagedPngIsAMessage) {
  for (const auto& [name, file] : DamagedFiles()) {
    SCOPED_TRACE(name);
    const QString path = dir_.filePath(QStringLiteral("damaged.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file.data(), static_cast<qint64>(file.size()));
    f.close();
    fake_->Next = {true, 0, QUrl::fromLocalFile(path).toString(), false, {}, {}};
    EXPECT_EQ(FailureOf(5000), "Не удалось прочитать снимок экрана, полученный от системы.");
    EXPECT_FALSE(QFile::exists(path));
  }
}

}  // namespace
}  // namespace kadrix::wayland

#include "portal_test.moc"
