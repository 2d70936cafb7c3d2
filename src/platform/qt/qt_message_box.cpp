// The Qt side of the desktop, started only when a message box is needed.
#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QWindow>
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

  std::unique_ptr<QWindow> parent;
  if (owner) {
    box.winId();  // the native window, so that it can be made transient for ours
    parent.reset(QWindow::fromWinId(static_cast<WId>(owner)));
    if (parent && box.windowHandle()) box.windowHandle()->setTransientParent(parent.get());
  }
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  if (box.windowHandle()) box.windowHandle()->setTransientParent(nullptr);
}

}  // namespace kadrix::x11
