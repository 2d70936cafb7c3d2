// The settings window of `kadrix --settings`: Qt Widgets on the session's own platform.
// It only shows and collects the fields; the program checks and saves them.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTranslator>
#include <QVBoxLayout>
#include <array>
#include <string>
#include <vector>

#include "platform/qtui/qtui_module.h"

namespace {

// The order of the fields, as the program sends them (platform/startup.h).
enum Field {
  kURL,
  kLogin,
  kPwd,
  kProxyMode,
  kProxyHost,
  kProxyPort,
  kProxyLogin,
  kProxyPwd,
  kCount
};

QString ToQString(const char16_t* text, size_t length) {
  return QString::fromUtf16(text, static_cast<qsizetype>(length));
}

// A red line under a field whose stored value could not be read.
QLabel* ErrorLabel(const QString& error, QWidget* parent) {
  auto* label = new QLabel(
      error + QStringLiteral(" — значение сохранится, только если его изменить."), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: #b00020"));
  return label;
}

class SettingsDialog : public QDialog {
 public:
  SettingsDialog(const kadrix_qtui_field* fields, kadrix_qtui_save_fn save, void* context)
      : save_(save), context_(context) {
    for (size_t i = 0; i < kCount; ++i) {
      initial_[i] = ToQString(fields[i].text, fields[i].textLength);
      errors_[i] = ToQString(fields[i].error, fields[i].errorLength);
      kept_[i] = fields[i].kept != 0;
    }
    setWindowTitle(QStringLiteral("Kadrix — настройки"));
    auto* layout = new QVBoxLayout(this);

    auto* server = new QGroupBox(QStringLiteral("Сервер"), this);
    auto* serverForm = new QFormLayout(server);
    url_ = AddLine(serverForm, server, kURL, QStringLiteral("Адрес:"),
                   QStringLiteral("Адрес сервера"));
    login_ = AddLine(serverForm, server, kLogin, QStringLiteral("Логин:"), QStringLiteral("Логин"));
    pwd_ = AddPassword(serverForm, server, kPwd, QStringLiteral("Пароль:"),
                       QStringLiteral("Пароль"), &dropPwd_);
    layout->addWidget(server);

    auto* proxy = new QGroupBox(QStringLiteral("Прокси-сервер"), this);
    auto* proxyLayout = new QVBoxLayout(proxy);
    auto* modes = new QButtonGroup(this);
    auto_ = new QRadioButton(QStringLiteral("Автоматически"), proxy);
    none_ = new QRadioButton(QStringLiteral("Без прокси"), proxy);
    manual_ = new QRadioButton(QStringLiteral("Этот прокси-сервер:"), proxy);
    for (QRadioButton* b : {auto_, none_, manual_}) {
      modes->addButton(b);
      proxyLayout->addWidget(b);
    }
    if (!errors_[kProxyMode].isEmpty())
      proxyLayout->addWidget(ErrorLabel(errors_[kProxyMode], proxy));
    auto* manualBox = new QWidget(proxy);
    auto* manualForm = new QFormLayout(manualBox);
    manualForm->setContentsMargins(24, 0, 0, 0);
    host_ = AddLine(manualForm, manualBox, kProxyHost, QStringLiteral("Сервер:"),
                    QStringLiteral("Прокси-сервер"));
    port_ = AddLine(manualForm, manualBox, kProxyPort, QStringLiteral("Порт:"),
                    QStringLiteral("Порт прокси-сервера"));
    proxyLogin_ = AddLine(manualForm, manualBox, kProxyLogin, QStringLiteral("Логин:"),
                          QStringLiteral("Логин прокси-сервера"));
    proxyPwd_ = AddPassword(manualForm, manualBox, kProxyPwd, QStringLiteral("Пароль:"),
                            QStringLiteral("Пароль прокси-сервера"), &dropProxyPwd_);
    proxyLayout->addWidget(manualBox);
    layout->addWidget(proxy);

    const QString& mode = initial_[kProxyMode];
    // An unreadable proxy value comes without a mode: no choice is shown, so that any
    // choice replaces it.
    if (mode == QStringLiteral("manual"))
      manual_->setChecked(true);
    else if (mode == QStringLiteral("none"))
      none_->setChecked(true);
    else if (mode == QStringLiteral("auto"))
      auto_->setChecked(true);
    initialMode_ = modes->checkedButton();
    manualBox->setEnabled(manual_->isChecked());
    connect(manual_, &QRadioButton::toggled, manualBox, &QWidget::setEnabled);

    problem_ = new QLabel(this);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00020"));
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* saveButton =
        buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    saveButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { TrySave(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    modes_ = modes;
  }

 private:
  QLineEdit* AddLine(QFormLayout* form, QWidget* parent, Field field, const QString& label,
                     const QString& name) {
    auto* edit = new QLineEdit(initial_[field], parent);
    edit->setAccessibleName(name);
    edit->setMinimumWidth(360);
    connect(edit, &QLineEdit::textEdited, this, [this, field] { edited_[field] = true; });
    form->addRow(label, edit);
    if (!errors_[field].isEmpty()) form->addRow(QString(), ErrorLabel(errors_[field], parent));
    return edit;
  }

  // A password field never shows the kept password: it starts empty, and left empty
  // it keeps what is stored. A box under it drops a kept one.
  QLineEdit* AddPassword(QFormLayout* form, QWidget* parent, Field field, const QString& label,
                         const QString& name, QCheckBox** drop) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setAccessibleName(name);
    edit->setPlaceholderText(kept_[field] ? QStringLiteral("сохранён; пусто — не менять")
                                          : QStringLiteral("не задан"));
    form->addRow(label, edit);
    *drop = nullptr;
    if (kept_[field]) {
      *drop = new QCheckBox(QStringLiteral("Удалить сохранённый пароль"), parent);
      form->addRow(QString(), *drop);
      connect(*drop, &QCheckBox::toggled, edit, [edit](bool on) {
        edit->setEnabled(!on);
        if (on) edit->clear();
      });
    }
    if (!errors_[field].isEmpty()) form->addRow(QString(), ErrorLabel(errors_[field], parent));
    return edit;
  }

  void TrySave() {
    std::array<std::u16string, kCount> texts;
    std::array<kadrix_qtui_field, kCount> out{};
    const auto text = [](QLineEdit* e) { return e->text(); };
    const auto put = [&](Field f, const QString& value, bool changed) {
      texts[f] = value.toStdU16String();
      out[f] = {texts[f].data(), texts[f].size(), nullptr, 0, kept_[f], changed ? 1 : 0};
    };
    const auto line = [&](Field f, QLineEdit* e) {
      put(f, text(e), edited_[f] || text(e) != initial_[f]);
    };
    const auto password = [&](Field f, QLineEdit* e, QCheckBox* drop) {
      const bool dropping = drop && drop->isChecked();
      put(f, dropping ? QString() : text(e), dropping || !text(e).isEmpty());
    };
    line(kURL, url_);
    line(kLogin, login_);
    password(kPwd, pwd_, dropPwd_);
    const QString mode = manual_->isChecked() ? QStringLiteral("manual")
                         : none_->isChecked() ? QStringLiteral("none")
                                              : QStringLiteral("auto");
    put(kProxyMode, mode, modes_->checkedButton() != initialMode_);
    line(kProxyHost, host_);
    line(kProxyPort, port_);
    line(kProxyLogin, proxyLogin_);
    password(kProxyPwd, proxyPwd_, dropProxyPwd_);

    const char16_t* problem = nullptr;
    size_t problemLength = 0;
    if (save_(context_, out.data(), out.size(), &problem, &problemLength) == 0) {
      accept();
      return;
    }
    problem_->setText(ToQString(problem, problemLength));
    problem_->show();
  }

  kadrix_qtui_save_fn save_;
  void* context_;
  std::array<QString, kCount> initial_, errors_;
  std::array<bool, kCount> kept_{}, edited_{};
  QLineEdit *url_, *login_, *pwd_, *host_, *port_, *proxyLogin_, *proxyPwd_;
  QCheckBox *dropPwd_, *dropProxyPwd_;
  QRadioButton *auto_, *none_, *manual_;
  QAbstractButton* initialMode_ = nullptr;
  QButtonGroup* modes_ = nullptr;
  QLabel* problem_;
};

int g_argc = 1;
char g_name[] = "kadrix";
char* g_argv[] = {g_name, nullptr};

}  // namespace

extern "C" int kadrix_qtui_settings_window(const kadrix_qtui_field* fields, size_t count,
                                           kadrix_qtui_save_fn save, void* context) {
  if (count != kCount) return 1;
  // A window of its own run: Qt picks the session's platform (wayland or xcb) and its
  // usual scaling. The application object is left to the process's end, which follows:
  // Qt 6.4's Wayland client can deadlock taking its display apart.
  if (!QApplication::instance()) new QApplication(g_argc, g_argv);
  // Qt's own texts (the fields' context menus) in Russian, as the window's.
  QTranslator translator;
  if (translator.load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&translator);
  SettingsDialog dialog(fields, save, context);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  dialog.exec();
  return 0;
}
