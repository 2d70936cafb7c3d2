// The program's command line.
#include "app/command_line.h"

#include <string>
#include <utility>

#ifndef KADRIX_VERSION
#error "KADRIX_VERSION must be defined by the build"
#endif

namespace kadrix {
namespace {

struct Option {
  std::string_view Name;
  StartAction Action;
  bool TakesValue;
};

constexpr std::string_view kDelayOption = "--delay";
constexpr std::string_view kShortcutOption = "--shortcut";

// Every option; a new one is a row here, a line of the usage and its action.
constexpr Option kOptions[] = {
    {"--help", StartAction::Help, false},        {"-h", StartAction::Help, false},
    {"--version", StartAction::Version, false},  {"--settings", StartAction::Settings, false},
    {"--history", StartAction::History, false},  {"--upload", StartAction::Upload, true},
    {"--delete", StartAction::Delete, true},     {kDelayOption, StartAction::Capture, true},
    {kShortcutOption, StartAction::Shortcut, true},
};

CommandLine Bad(const std::string& argument, bool missingValue = false) {
  CommandLine result;
  result.Action = StartAction::BadUsage;
  result.BadArgument = argument;
  result.MissingValue = missingValue;
  return result;
}

// --delay or --shortcut without a usable value: BadArgument is the value given.
CommandLine BadValue(std::string_view option, const std::string& value) {
  CommandLine result = Bad(value);
  result.BadValueOf = option;
  return result;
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
  const std::string& argument = arguments.front();
  size_t used = 1;  // the arguments the option takes, itself included
  const Option* found = nullptr;
  for (const Option& option : kOptions) {
    if (argument == option.Name) {
      found = &option;
      if (option.TakesValue && arguments.size() > 1) {
        result.Value = arguments[1];
        used = 2;
      }
      break;
    }
    const std::string prefix = std::string(option.Name) + "=";
    if (option.TakesValue && argument.rfind(prefix, 0) == 0) {
      found = &option;
      result.Value = argument.substr(prefix.size());
      break;
    }
  }
  if (!found) return Bad(argument);
  if (found->Name == kDelayOption) {
    result.DelaySeconds = DelaySeconds(result.Value);
    if (result.DelaySeconds < 0) return BadValue(found->Name, result.Value);
    result.Value.clear();
  } else if (found->Name == kShortcutOption) {
    if (result.Value.empty()) return BadValue(found->Name, result.Value);
    result.ShortcutKey = std::exchange(result.Value, {});
  } else if (found->TakesValue && result.Value.empty()) {
    return Bad(argument, true);
  }
  result.Action = found->Action;
  if (arguments.size() > used) return Bad(arguments[used]);
  return result;
}

std::string UsageText(std::string_view settingsPlace, std::string_view historyPlace) {
  std::string text =
      "Использование: kadrix [--delay СЕКУНДЫ | --shortcut КЛАВИША | --settings |\n"
      "                       --history | --upload ФАЙЛ | --delete ССЫЛКА |\n"
      "                       --help | --version]\n"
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
      "                    снимок через столько секунд (от 0 до 60): пока они идут,\n"
      "                    ничего не показывается и не перехватывается, и можно\n"
      "                    открыть меню\n"
      "  --shortcut КЛАВИША\n"
      "                    клавиша, которая запускает снимок (Print, Ctrl+Alt+S…), в\n"
      "                    настройках рабочего стола: GNOME, KDE и Xfce (клавиша\n"
      "                    снимается со снимка экрана рабочего стола); на sway и других\n"
      "                    столах kadrix скажет, что добавить в их настройки. none\n"
      "                    снимает клавишу и возвращает прежние настройки\n"
      "  --settings        окно настроек: адрес сервера, логин, пароль, прокси;\n"
      "                    на второй вкладке история загрузок\n"
      "  --history         история загрузок, новые сверху: время, ссылка и «удалено»\n"
      "                    для удалённых с сервера\n"
      "  --upload ФАЙЛ     загрузить на сервер готовый PNG-файл (например, сохранённый\n"
      "                    после неудачной загрузки): ссылка попадёт в буфер обмена,\n"
      "                    откроется в браузере и будет выведена; файл не меняется\n"
      "  --delete ССЫЛКА   удалить с сервера картинку из истории загрузок по адресу\n"
      "                    удаления, который сервер выдал вместе со ссылкой\n"
      "  --help            эта справка\n"
      "  --version         название и версия программы\n"
      "\n"
      "Адрес удаления даёт право удалить картинку: он хранится только в истории,\n"
      "доступной лишь вам, и нигде не показывается. История хранит 1000 последних\n"
      "загрузок.\n"
      "\n"
      "Настройки: ";
  text += settingsPlace;
  text += "\n";
  if (!historyPlace.empty()) {
    text += "История загрузок: ";
    text += historyPlace;
    text += "\n";
  }
  return text;
}

std::string VersionText() {
  return std::string("Kadrix ") + KADRIX_VERSION + "\n";
}

std::string BadUsageText(const CommandLine& commandLine, std::string_view settingsPlace,
                         std::string_view historyPlace) {
  std::string first;
  if (commandLine.BadValueOf == kShortcutOption) {
    first = "kadrix: для --shortcut нужна клавиша: например, Print, Ctrl+Alt+S или none\n\n";
  } else if (!commandLine.BadValueOf.empty()) {
    first = "kadrix: для " + commandLine.BadValueOf + " нужно целое число секунд от 0 до " +
            std::to_string(kMaxDelaySeconds);
    if (!commandLine.BadArgument.empty()) first += ", а не «" + commandLine.BadArgument + "»";
    first += "\n\n";
  } else if (commandLine.MissingValue) {
    first = "kadrix: параметру «" +
            commandLine.BadArgument.substr(0, commandLine.BadArgument.find('=')) +
            "» нужно значение\n\n";
  } else {
    first = "kadrix: неизвестный параметр «" + commandLine.BadArgument + "»\n\n";
  }
  return first + UsageText(settingsPlace, historyPlace);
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
    case StartAction::History:
    case StartAction::Upload:
    case StartAction::Delete:
    case StartAction::Shortcut:
      break;
  }
  return 0;
}

}  // namespace kadrix
