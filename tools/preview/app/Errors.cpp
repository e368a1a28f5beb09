#include <cstdio>
#include <mutex>
#include <new>

#include "CLI/CLI.hpp"
#include "app/AppError.h"
#include "app/Cancel.h"
#include "hostsdk/files.h"
#include "image/Image.h"
#include "mesh/MeshLoader.h"

namespace velquin::preview {

std::string Narrow(const std::wstring& text) { return NativePath(text.c_str()); }

std::wstring Widen(const std::string& text) { return WidePath(text); }

namespace {
std::mutex warningMutex;
WarningCapture* warningCapture = nullptr;
}  // namespace

void CaptureWarnings(WarningCapture* capture) {
  const std::lock_guard<std::mutex> lock(warningMutex);
  warningCapture = capture;
}

void Warn(const std::string& text) {
  const std::lock_guard<std::mutex> lock(warningMutex);
  const std::string prefix = warningCapture ? warningCapture->prefix : std::string();
  std::fprintf(stderr, "velquin-preview: warning: %s%s\n", prefix.c_str(), text.c_str());
  if (warningCapture) warningCapture->lines.push_back(text);
}

Failure CurrentFailure() {
  try {
    throw;
  } catch (const AppError& e) {
    return {e.code, e.what()};
  } catch (const CLI::ParseError& e) {
    return {kExitUsage, e.what()};
  } catch (const render::MeshError& e) {
    return {kExitInput, e.what()};
  } catch (const render::ImageError& e) {
    return {kExitOutput, e.what()};
  } catch (const CancelError&) {
    return {kExitRender, "cancelled; nothing was written"};
  } catch (const std::bad_alloc&) {
    return {kExitRender, "render failed: out of memory"};
  } catch (const std::exception& e) {
    return {kExitRender, std::string("render failed: ") + e.what()};
  } catch (...) {
    return {kExitRender, "render failed: unknown error"};
  }
}

int ExitForCurrentError() {
  const Failure failure = CurrentFailure();
  std::fprintf(stderr, "velquin-preview: error: %s\n", failure.message.c_str());
  return static_cast<int>(failure.code);
}

}  // namespace velquin::preview
