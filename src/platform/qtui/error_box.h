// The error box of the Linux desktops, one look for both: caption, Critical icon, the
// text as plain text (never markup) and one "ОК" button that Return and a click close.
#pragma once

#include <QMessageBox>
#include <QString>

namespace kadrix::qtui {

// Fills `box` as an error box with `caption` and `text`. `translated` says whether
// Qt's Russian translation is installed (its own "OK" text is then kept unless it is
// still the English one).
void SetUpErrorBox(QMessageBox& box, const QString& caption, const QString& text, bool translated);

}  // namespace kadrix::qtui
