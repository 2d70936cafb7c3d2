// The Qt side of the desktop, started only when a message box is needed.
#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/qt/x11_internal.h"

namespace kadrix::x11 {

namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt on X11, in physical pixels: the capture window and the mouse are, and so is the
// box. QT_ENABLE_HIGHDPI_SCALING=0 alone would leave QT_SCALE_FACTOR in force.
void PrepareEnvironment() {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
  unsetenv("QT_USE_PHYSICAL_DPI");
  unsetenv("QT_FONT_DPI");
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
}

int g_argc = 1;
char g_name[] = "kadrix";
char* g_argv[] = {g_name, nullptr};

}  // namespace

struct QtUi::Impl {
  Impl() : app(g_argc, g_argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    translated = translator.load(QStringLiteral("qtbase_ru"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&translator);
  }
  QApplication app;
  QTranslator translator;
  bool translated = false;
};

QtUi::QtUi() {
  PrepareEnvironment();
  impl_ = std::make_unique<Impl>();
}

QtUi::~QtUi() = default;

void QtUi::ShowErrorBox(const std::u16string& caption, const std::u16string& text,
                        unsigned long owner) {
  QMessageBox box;
  box.setWindowTitle(ToQString(caption));
  box.setIcon(QMessageBox::Critical);
  // Texts may carry what a server sent; they are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQString(text));
  box.setStandardButtons(QMessageBox::Ok);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok);
      ok && (!impl_->translated || ok->text() == QStringLiteral("OK")))
    ok->setText(QStringLiteral("ОК"));
  box.setWindowModality(Qt::ApplicationModal);

  box.show();
  if (owner) {
    // The box belongs to the capture window, which Qt does not know: Qt marks a dialog
    // without a parent transient for its own leader window, so say it ourselves.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      const xcb_window_t ownerWindow = static_cast<xcb_window_t>(owner);
      xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE,
                          static_cast<xcb_window_t>(box.winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                          XCB_ATOM_WINDOW, 32, 1, &ownerWindow);
      xcb_flush(x11->connection());
    }
  }
  box.raise();
  box.activateWindow();
  box.exec();
}

}  // namespace kadrix::x11
