// The settings window of `kadrix --settings`: Qt Widgets on the session's own platform.
// It only shows and collects the fields, and lists the history of uploads with its
// buttons; the program checks and saves the fields and does what the buttons ask.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QString>
#include <QTabWidget>
#include <QTableWidget>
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

QString ToQString(const kadrix_qtui_text& text) {
  return ToQString(text.text, text.length);
}

// A line for what the program says back (a problem in red, an outcome in black).
QLabel* MessageLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->hide();
  return label;
}

// The "История" tab: the uploads, newest first, and what can be done with one of them.
// Every decision is the program's (kadrix_qtui_history); this only shows the rows and
// asks before a deletion.
class HistoryPage : public QWidget {
 public:
  HistoryPage(const kadrix_qtui_history& history, QWidget* parent)
      : QWidget(parent), history_(history) {
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableWidget(0, 4, this);
    table_->setAccessibleName(QStringLiteral("История загрузок"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Ссылка"),
                                       QStringLiteral("Размер"), QStringLiteral("Состояние")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    // A long link loses its middle, not its end: the end is what tells two apart.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setMinimumWidth(660);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(QStringLiteral("Копировать ссылку"), this);
    open_ = new QPushButton(QStringLiteral("Открыть"), this);
    delete_ = new QPushButton(QStringLiteral("Удалить с сервера…"), this);
    delete_->setToolTip(QStringLiteral(
        "Удалить можно загрузку, для которой сервер дал адрес удаления, пока она не удалена."));
    buttons->addWidget(copy_);
    buttons->addWidget(open_);
    buttons->addStretch(1);
    buttons->addWidget(delete_);
    layout->addLayout(buttons);
    message_ = MessageLabel(this);
    layout->addWidget(message_);

    connect(copy_, &QPushButton::clicked, this, [this] { Act(history_.copy); });
    connect(open_, &QPushButton::clicked, this, [this] { Act(history_.open); });
    connect(delete_, &QPushButton::clicked, this, [this] { AskDelete(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { Act(history_.open); });
    // On the list: Ctrl+C copies the link, Delete asks to delete the upload.
    auto* copyKey = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] { Act(history_.copy); });
    auto* deleteKey =
        new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
      if (delete_->isEnabled()) AskDelete();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateButtons(); });
    Refresh();
  }

  // The history as it is now: another copy of Kadrix may have added to it.
  void Reload() {
    history_.reload(history_.context);
    Refresh();
  }

 private:
  // The selected row, or -1.
  int Selected() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  void Refresh() {
    const int keep = Selected();
    const kadrix_qtui_history_row* rows = nullptr;
    size_t count = 0;
    kadrix_qtui_text note{};
    int problem = 0;
    history_.rows(history_.context, &rows, &count, &note, &problem);
    canDelete_.assign(count, false);
    table_->setRowCount(static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      const kadrix_qtui_history_row& r = rows[i];
      const QString cells[] = {ToQString(r.time, r.timeLength), ToQString(r.link, r.linkLength),
                               ToQString(r.size, r.sizeLength), ToQString(r.state, r.stateLength)};
      for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (c == 1) item->setToolTip(cells[c]);
        table_->setItem(static_cast<int>(i), c, item);
      }
      canDelete_[i] = r.canDelete != 0;
    }
    if (keep >= 0 && keep < static_cast<int>(count)) table_->selectRow(keep);
    message_->setText(ToQString(note));
    message_->setStyleSheet(problem ? QStringLiteral("color: #b00020") : QString());
    message_->setVisible(note.length != 0);
    UpdateButtons();
  }

  void UpdateButtons() {
    const int row = Selected();
    copy_->setEnabled(row >= 0);
    open_->setEnabled(row >= 0);
    delete_->setEnabled(!deleting_ && row >= 0 && canDelete_[static_cast<size_t>(row)]);
  }

  void Act(void (*action)(void*, size_t)) {
    const int row = Selected();
    if (row < 0) return;
    action(history_.context, static_cast<size_t>(row));
    Refresh();
  }

  // The question as a window-modal box of its own (the window keeps its loop); the
  // deletion starts only on "Удалить".
  void AskDelete() {
    const int row = Selected();
    if (row < 0 || deleting_) return;
    kadrix_qtui_text question{};
    history_.question(history_.context, static_cast<size_t>(row), &question);
    if (!question.length) return;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kadrix — удаление"),
                                ToQString(question), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(QStringLiteral("Удалить"), QMessageBox::DestructiveRole);
    QPushButton* no = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes, row](QAbstractButton* clicked) {
      if (clicked == yes) StartDelete(static_cast<size_t>(row));
    });
    box->open();
  }

  void StartDelete(size_t row) {
    // The worker's wake comes from its own thread; the page may be gone by the time
    // the event loop runs it.
    auto* guard = new QPointer<HistoryPage>(this);
    if (!history_.start_delete(history_.context, row, &HistoryPage::Wake, guard)) {
      delete guard;
      return;
    }
    deleting_ = true;
    setCursor(Qt::BusyCursor);
    Refresh();
  }

  static void Wake(void* token) {
    auto* guard = static_cast<QPointer<HistoryPage>*>(token);
    QMetaObject::invokeMethod(
        qApp,
        [guard] {
          if (*guard) (*guard)->Finished();
          delete guard;
        },
        Qt::QueuedConnection);
  }

  void Finished() {
    history_.finish_delete(history_.context);
    deleting_ = false;
    unsetCursor();
    Refresh();
  }

  kadrix_qtui_history history_;
  QTableWidget* table_;
  QPushButton *copy_, *open_, *delete_;
  QLabel* message_;
  std::vector<bool> canDelete_;
  bool deleting_ = false;
};

class SettingsDialog : public QDialog {
 public:
  SettingsDialog(const kadrix_qtui_field* fields, kadrix_qtui_save_fn save, void* context,
                 const kadrix_qtui_shortcut* shortcut, const kadrix_qtui_history& history)
      : save_(save), context_(context), shortcut_(shortcut) {
    for (size_t i = 0; i < kCount; ++i) {
      initial_[i] = ToQString(fields[i].text, fields[i].textLength);
      errors_[i] = ToQString(fields[i].error, fields[i].errorLength);
      kept_[i] = fields[i].kept != 0;
    }
    setWindowTitle(QStringLiteral("Kadrix — настройки"));
    auto* outer = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    outer->addWidget(tabs);
    auto* page = new QWidget(tabs);
    auto* layout = new QVBoxLayout(page);
    tabs->addTab(page, QStringLiteral("Настройки"));
    auto* historyPage = new HistoryPage(history, tabs);
    tabs->addTab(historyPage, QStringLiteral("История"));
    connect(tabs, &QTabWidget::currentChanged, historyPage, [tabs, historyPage](int index) {
      if (tabs->widget(index) == historyPage) historyPage->Reload();
    });

    auto* server = new QGroupBox(QStringLiteral("Сервер"), page);
    auto* serverForm = new QFormLayout(server);
    url_ = AddLine(serverForm, server, kURL, QStringLiteral("Адрес:"),
                   QStringLiteral("Адрес сервера"));
    login_ = AddLine(serverForm, server, kLogin, QStringLiteral("Логин:"), QStringLiteral("Логин"));
    pwd_ = AddPassword(serverForm, server, kPwd, QStringLiteral("Пароль:"),
                       QStringLiteral("Пароль"), &dropPwd_);
    layout->addWidget(server);

    auto* proxy = new QGroupBox(QStringLiteral("Прокси-сервер"), page);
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

    if (shortcut_) AddShortcut(page, layout);

    problem_ = new QLabel(page);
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
    layout->addStretch(1);
    outer->addWidget(buttons);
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

  // The key that starts a capture: a field, or where the program cannot bind it here,
  // the line for the desktop's configuration.
  void AddShortcut(QWidget* page, QVBoxLayout* layout) {
    auto* form = new QFormLayout;
    const QString label = QStringLiteral("Клавиша для снимка:");
    if (shortcut_->line.length) {
      auto* line = new QLabel(ToQString(shortcut_->line), page);
      line->setTextFormat(Qt::PlainText);
      line->setWordWrap(true);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      form->addRow(label, line);
    } else {
      keyInitial_ = ToQString(shortcut_->current);
      key_ = new QLineEdit(keyInitial_, page);
      key_->setAccessibleName(QStringLiteral("Клавиша для снимка"));
      key_->setPlaceholderText(QStringLiteral("нет; например, Print или Ctrl+Alt+S"));
      key_->setToolTip(QStringLiteral(
          "Клавиша запускает снимок в настройках клавиш рабочего стола; пустое поле снимает её."));
      form->addRow(label, key_);
      keyError_ = new QLabel(page);
      keyError_->setTextFormat(Qt::PlainText);
      keyError_->setWordWrap(true);
      keyError_->setStyleSheet(QStringLiteral("color: #b00020"));
      keyError_->hide();
      form->addRow(QString(), keyError_);
      connect(key_, &QLineEdit::textEdited, keyError_, &QWidget::hide);
    }
    layout->addLayout(form);
  }

  // The typed key as the program gets it: the field's text, trimmed.
  std::u16string TypedKey() const { return key_->text().trimmed().toStdU16String(); }

  bool KeyChanged() const { return key_ && key_->text().trimmed() != keyInitial_.trimmed(); }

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

    // A key not understood stops the save before anything is written, as the other
    // checks do.
    const bool keyChanged = KeyChanged();
    const std::u16string key = keyChanged ? TypedKey() : std::u16string();
    kadrix_qtui_text said{};
    if (keyChanged && shortcut_->check(shortcut_->context, key.data(), key.size(), &said) != 0) {
      keyError_->setText(ToQString(said));
      keyError_->show();
      problem_->hide();
      return;
    }

    const char16_t* problem = nullptr;
    size_t problemLength = 0;
    if (save_(context_, out.data(), out.size(), &problem, &problemLength) != 0) {
      problem_->setText(ToQString(problem, problemLength));
      problem_->show();
      return;
    }
    // The settings are saved; the key is the desktop's, and a failure there loses none
    // of them.
    if (keyChanged) {
      if (shortcut_->apply(shortcut_->context, key.data(), key.size(), &said) != 0) {
        problem_->setText(ToQString(said) + QStringLiteral(" Остальные настройки сохранены."));
        problem_->show();
        return;
      }
      keyInitial_ = key_->text();
    }
    accept();
  }

  kadrix_qtui_save_fn save_;
  void* context_;
  const kadrix_qtui_shortcut* shortcut_;
  QLineEdit* key_ = nullptr;
  QLabel* keyError_ = nullptr;
  QString keyInitial_;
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
                                           kadrix_qtui_save_fn save, void* context,
                                           const kadrix_qtui_shortcut* shortcut,
                                           const kadrix_qtui_history* history) {
  if (count != kCount || !history) return 1;
  // A window of its own run: Qt picks the session's platform (wayland or xcb) and its
  // usual scaling. The application object is left to the process's end, which follows:
  // Qt 6.4's Wayland client can deadlock taking its display apart.
  if (!QApplication::instance()) new QApplication(g_argc, g_argv);
  // Qt's own texts (the fields' context menus) in Russian, as the window's.
  QTranslator translator;
  if (translator.load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&translator);
  SettingsDialog dialog(fields, save, context, shortcut, *history);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  dialog.exec();
  return 0;
}
