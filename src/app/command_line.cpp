// The program's command line.
#include "app/command_line.h"

#include <algorithm>
#include <string>

#ifndef KADRIX_VERSION
#error "KADRIX_VERSION must be defined by the build"
#endif

namespace kadrix {

namespace {

constexpr std::string_view kDelayOption = "--delay";
constexpr std::string_view kShortcutOption = "--shortcut";

// Whether `arg` is `option` alone or `option=VALUE`.
bool IsOption(const std::string& arg, std::string_view option) {
  return arg.compare(0, option.size(), option) == 0 &&
         (arg.size() == option.size() || arg[option.size()] == '=');
}

// The whole seconds of `text` (digits only, 0..kMaxDelaySeconds), or -1.
int DelaySeconds(std::string_view text) {
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxDelaySeconds ? value : -1;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  if (arguments.empty()) return result;
  const std::string& option = arguments.front();
  size_t used = 1;  // the arguments the option takes, itself included
  if (IsOption(option, kDelayOption) || IsOption(option, kShortcutOption)) {
    const std::string_view name = IsOption(option, kDelayOption) ? kDelayOption : kShortcutOption;
    const bool joined = option.size() > name.size();
    if (!joined) used = 2;
    const bool given = joined || arguments.size() > 1;
    const std::string value =
        joined ? option.substr(name.size() + 1) : given ? arguments[1] : std::string();
    bool good = !value.empty();
    if (name == kDelayOption) {
      result.DelaySeconds = given ? DelaySeconds(value) : -1;
      good = result.DelaySeconds >= 0;
      result.DelaySeconds = std::max(result.DelaySeconds, 0);
    } else {
      result.Action = StartAction::Shortcut;
      result.ShortcutKey = value;
    }
    if (!good) {
      result = {};
      result.Action = StartAction::BadUsage;
      result.BadValueOf = name;
      result.BadArgument = value;
      return result;
    }
  } else if (option == "--help" || option == "-h")
    result.Action = StartAction::Help;
  else if (option == "--version")
    result.Action = StartAction::Version;
  else if (option == "--settings")
    result.Action = StartAction::Settings;
  else {
    result.Action = StartAction::BadUsage;
    result.BadArgument = option;
    return result;
  }
  if (arguments.size() > used) {
    result.Action = StartAction::BadUsage;
    result.BadArgument = arguments[used];
    result.DelaySeconds = 0;
    result.ShortcutKey.clear();
  }
  return result;
}

std::string UsageText(std::string_view settingsPlace) {
  std::string text =
      "Использование: kadrix [--delay СЕКУНДЫ | --shortcut КЛАВИША | --settings | --help |\n"
      "                      --version]\n"
      "\n"
      "Без параметров Kadrix замораживает экран: выделите прямоугольник левой кнопкой\n"
      "мыши, и эта часть экрана будет загружена на сервер в виде PNG, ссылка на неё\n"
      "попадёт в буфер обмена и откроется в браузере. Правая кнопка или Escape закрывает\n"
      "окно без загрузки.\n"
      "\n"
      "Если загрузка не удалась, снимок сохраняется в папке Kadrix внутри папки\n"
      "изображений ($XDG_PICTURES_DIR или ~/Pictures; в Windows \"Изображения\"), под\n"
      "именем kadrix-ГГГГ-ММ-ДД-ЧЧММСС.png, и помещается в буфер обмена как картинка.\n"
      "\n"
      "  --delay СЕКУНДЫ\n"
      "              снимок через столько секунд (от 0 до 60): пока они идут, ничего\n"
      "              не показывается и не перехватывается, и можно открыть меню\n"
      "  --shortcut КЛАВИША\n"
      "              клавиша, которая запускает снимок (Print, Ctrl+Alt+S…), в настройках\n"
      "              рабочего стола: GNOME, KDE и Xfce (клавиша снимается со снимка\n"
      "              экрана рабочего стола); на sway и других столах kadrix скажет, что\n"
      "              добавить в их настройки. none снимает клавишу и возвращает прежние\n"
      "              настройки\n"
      "  --settings  окно настроек: адрес сервера, логин, пароль, прокси\n"
      "  --help      эта справка\n"
      "  --version   название и версия программы\n"
      "\n"
      "Настройки: ";
  text += settingsPlace;
  text += "\n";
  return text;
}

std::string VersionText() {
  return std::string("Kadrix ") + KADRIX_VERSION + "\n";
}

std::string BadUsageText(const CommandLine& commandLine, std::string_view settingsPlace) {
  if (commandLine.BadValueOf == kShortcutOption)
    return "kadrix: для --shortcut нужна клавиша: например, Print, Ctrl+Alt+S или none\n\n" +
           UsageText(settingsPlace);
  if (!commandLine.BadValueOf.empty()) {
    std::string line = "kadrix: для " + commandLine.BadValueOf +
                       " нужно целое число секунд от 0 до " + std::to_string(kMaxDelaySeconds);
    if (!commandLine.BadArgument.empty()) line += ", а не «" + commandLine.BadArgument + "»";
    return line + "\n\n" + UsageText(settingsPlace);
  }
  return "kadrix: неизвестный параметр «" + commandLine.BadArgument + "»\n\n" +
         UsageText(settingsPlace);
}

int CommandLineExitCode(StartAction action) {
  switch (action) {
    case StartAction::Help:
    case StartAction::Version:
      return 0;
    case StartAction::BadUsage:
      return 2;
    case StartAction::Capture:
    case StartAction::Settings:
    case StartAction::Shortcut:
      break;
  }
  return 0;
}

}  // namespace kadrix
