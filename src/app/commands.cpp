#include "app/commands.h"

#include <exception>
#include <memory>

#include "app/history.h"
#include "app/upload_road.h"
#include "config/config.h"
#include "http/client.h"
#include "platform/file_read.h"
#include "platform/text.h"
#include "png/png_check.h"

namespace kadrix {
namespace {


std::u16string Quoted(const std::string& path) {
  return u"«" + Utf8ToUtf16(path) + u"»";
}

// What is wrong with FILE, or nothing.
std::u16string FileProblem(const FileRead& read, const std::string& path) {
  switch (read.Result) {
    case FileReadResult::Read: break;
    case FileReadResult::TooLarge:
      return u"Файл " + Quoted(path) +
             u" слишком велик: сервер принимает файлы не больше 20 МиБ. Ничего не отправлено.";
    case FileReadResult::NotAFile:
      return Quoted(path) + u" — не файл. Ничего не отправлено.";
    case FileReadResult::Missing:
      return u"Файл " + Quoted(path) + u" не найден. Ничего не отправлено.";
    case FileReadResult::Denied:
      return u"Нет доступа к файлу " + Quoted(path) + u". Ничего не отправлено.";
    case FileReadResult::Failed:
      return u"Не удалось прочитать файл " + Quoted(path) + u": " + Utf8ToUtf16(read.Error) +
             u". Ничего не отправлено.";
  }
  return {};
}

// A message of the command: in the message box, and on standard error for a script.
void Tell(CommandServices& services, const std::u16string& text) {
  if (services.ErrorOutput) services.ErrorOutput("kadrix: " + Utf16ToUtf8(text) + "\n");
  try {
    services.GetDesktop().ShowMessage(text);
  } catch (...) {
    // No desktop to show it on: standard error has it.
  }
}

// Called inside a catch block: an error that left the command's work (a damaged
// setting, a bad proxy port, no memory), reported as the capture window reports its own.
void ReportError(CommandServices& services) {
  try {
    if (services.ErrorOutput)
      services.ErrorOutput("kadrix: " + Utf16ToUtf8(CurrentErrorText()) + "\n");
  } catch (...) {
  }
  try {
    // Still inside the caller's catch block: the report formats the same error.
    ReportCurrentError(services.GetDesktop());
  } catch (...) {
  }
}

}  // namespace

int RunHistoryCommand(CommandServices& services) {
  std::string text;
  try {
    if (services.History) {
      for (const HistoryEntry& e : ReadHistory(*services.History))
        text += Utf16ToUtf8(HistoryLine(e)) + "\n";
    }
  } catch (const std::exception& e) {
    if (services.ErrorOutput)
      services.ErrorOutput("kadrix: " + Utf16ToUtf8(kNoHistory) + " " + e.what() + "\n");
    return 1;
  }
  if (text.empty()) return 0;
  if (!services.Output(text) && services.ShowText) services.ShowText(text);
  return 0;
}

int RunUploadCommand(CommandServices& services, const std::string& path) {
  try {
    const FileRead read = ReadWholeFile(path, kMaxUploadBytes);
    if (const std::u16string problem = FileProblem(read, path); !problem.empty()) {
      Tell(services, problem);
      return 1;
    }
    const PngShape shape = CheckPng(read.Bytes);
    if (!shape.Whole) {
      Tell(services, shape.TooManyPixels
                         ? u"Картинка в файле " + Quoted(path) +
                               u" слишком велика: сервер принимает не больше 268 435 456 точек. "
                               u"Ничего не отправлено."
                         : u"Файл " + Quoted(path) +
                               u" не является целым PNG-файлом: отправить можно только "
                               u"картинку PNG. Ничего не отправлено.");
      return 1;
    }

    TConfig config;
    LoadConfig(config, *services.Store);
    http::HttpClient client(*services.Net);
    PrepareClient(client, config);
    const UploadOutcome outcome = PostPicture(client, config, *services.Discovery, read.Bytes);
    if (outcome.BeforePost) std::rethrow_exception(outcome.BeforePost);
    const UploadVerdict verdict = ReadUploadOutcome(outcome);
    if (verdict.Link.empty()) {
      Tell(services, verdict.Message);
      return 1;
    }
    // The upload is done: from here on the exit code is 0.
    std::u16string message;
    try {
      message = HandOutLink(services.GetDesktop(), verdict.Link);
    } catch (...) {
      // No desktop: the link still goes to standard output and the history.
    }
    RecordUpload(services.History, verdict, read.Bytes.size(), shape.Width, shape.Height,
                 HistorySource::File);
    if (services.Output) services.Output(Utf16ToUtf8(LinkOnOneLine(verdict.Link)) + "\n");
    if (!message.empty()) Tell(services, message);
    return 0;
  } catch (...) {
    ReportError(services);
    return 1;
  }
}

int RunDeleteCommand(CommandServices& services, const std::string& link) {
  try {
    if (!services.History) {
      Tell(services, kNoHistory);
      return 1;
    }
    TConfig config;
    LoadConfig(config, *services.Store);
    http::HttpClient client(*services.Net);
    PrepareClient(client, config);
    const DeleteOutcome outcome =
        DeleteUpload(client, config, *services.Discovery, *services.History, Utf8ToUtf16(link));
    if (outcome.Result == DeleteResult::Deleted) return 0;
    Tell(services, outcome.Message);
    return 1;
  } catch (...) {
    ReportError(services);
    return 1;
  }
}

}  // namespace kadrix
