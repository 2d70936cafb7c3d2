// kadrix-qtui: the Qt side of the desktop, a module that the desktop loads (dlopen) only
// when a message box is needed, so that starting the program never waits for Qt.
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

#include <memory>
#include <string>

#include "platform/qtui/qtui_module.h"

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

struct Ui {
  Ui() : app(g_argc, g_argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    translated = translator.load(QStringLiteral("qtbase_ru"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&translator);
  }
  QApplication app;
  QTranslator translator;
  bool translated = false;
};

std::unique_ptr<Ui> g_ui;

}  // namespace

extern "C" void kadrix_qtui_error_box(const char16_t* caption, size_t captionLength,
                                      const char16_t* text, size_t textLength,
                                      unsigned long owner) {
  if (!g_ui) {
    PrepareEnvironment();
    g_ui = std::make_unique<Ui>();
  }
  const std::u16string captionText(caption, captionLength), bodyText(text, textLength);
  QMessageBox box;
  box.setWindowTitle(ToQString(captionText));
  box.setIcon(QMessageBox::Critical);
  // Texts may carry what a server sent; they are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQString(bodyText));
  box.setStandardButtons(QMessageBox::Ok);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok);
      ok && (!g_ui->translated || ok->text() == QStringLiteral("OK")))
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

extern "C" void kadrix_qtui_shutdown() { g_ui.reset(); }
