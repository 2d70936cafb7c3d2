// The multipart form that carries the screenshot: one file part, no preamble, no
// epilogue, no charset.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "http/client.h"

namespace kadrix::http {

RequestBody MakeScreenshotForm(std::span<const uint8_t> png, const std::string& boundary) {
  RequestBody body;
  body.ContentType = "multipart/form-data; boundary=" + boundary;
  body.Head = "--" + boundary + "\r\n" +
              "Content-Disposition: form-data; name=\"pic\"; filename=\"sshot.png\"\r\n"
              "Content-Type: image/png\r\n"
              "\r\n";
  body.Content = png;
  body.Tail = "\r\n--" + boundary + "--\r\n";
  return body;
}

RequestBody MakeScreenshotForm(std::span<const uint8_t> png) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // "--------" + mmddyyhhnnsszzz
  char text[96];
  std::snprintf(text, sizeof text, "--------%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1,
                local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min,
                local.tm_sec % 60, static_cast<int>(millis));
  return MakeScreenshotForm(png, text);
}

}  // namespace kadrix::http
