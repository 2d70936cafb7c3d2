#include "platform/qtui/error_box.h"

#include <QAbstractButton>

namespace kadrix::qtui {

void SetUpErrorBox(QMessageBox& box, const QString& caption, const QString& text, bool translated) {
  box.setWindowTitle(caption);
  box.setIcon(QMessageBox::Critical);
  // Texts may carry what a server sent; they are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  // Qt's Russian says "OK" in Latin letters, and GNOME's look of Qt "&OK" (with its
  // mnemonic): either way the button says "ОК".
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    QString shown = ok->text();
    shown.remove(QLatin1Char('&'));
    if (!translated || shown == QStringLiteral("OK")) ok->setText(QStringLiteral("ОК"));
  }
  box.setWindowModality(Qt::ApplicationModal);
}

}  // namespace kadrix::qtui
