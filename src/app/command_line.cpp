// The program's command line.
#include "app/command_line.h"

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

// Every option; a new one is a row here, a line of the usage and its action.
constexpr Option kOptions[] = {
    {"--help", StartAction::Help, false},        {"-h", StartAction::Help, false},
    {"--version", StartAction::Version, false},  {"--settings", StartAction::Settings, false},
    {"--history", StartAction::History, false},  {"--upload", StartAction::Upload, true},
    {"--delete", StartAction::Delete, true},
};

CommandLine Bad(const std::string& argument, bool missingValue = false) {
  CommandLine result;
  result.Action = StartAction::BadUsage;
  result.BadArgument = argument;
  result.MissingValue = missingValue;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  if (arguments.empty()) return result;
  const std::string& argument = arguments.front();
  size_t used = 1;
  const Option* found = nullptr;
  for (const Option& option : kOptions) {
    if (argument == option.Name) {
      found = &option;
      if (option.TakesValue) {
        if (arguments.size() < 2) return Bad(argument, true);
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
  if (found->TakesValue && result.Value.empty()) return Bad(argument, true);
  result.Action = found->Action;
  if (arguments.size() > used) return Bad(arguments[used]);
  return result;
}

std::string UsageText(std::string_view settingsPlace, std::string_view historyPlace) {
  std::string text =
      "Использование: kadrix [--settings | --history | --upload ФАЙЛ |\n"
      "                       --delete ССЫЛКА | --help | --version]\n"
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
  const std::string first =
      commandLine.MissingValue
          ? "kadrix: параметру «" + commandLine.BadArgument.substr(0, commandLine.BadArgument.find('=')) +
                "» нужно значение\n\n"
          : "kadrix: неизвестный параметр «" + commandLine.BadArgument + "»\n\n";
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
      break;
  }
  return 0;
}

}  // namespace kadrix
