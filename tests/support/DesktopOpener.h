// The desktop's opener as a test sees it: an xdg-open of the test's, first
// on the PATH, writes each target it is asked to open to a file, and fails
// as on a desktop without a program for it while Failing is set.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>

namespace TestSupport {

class TDesktopOpener {
 public:
  explicit TDesktopOpener(const std::filesystem::path& Folder)
      : FLog(Folder / "opened.txt"), FFailing(Folder / "no-viewer") {
    std::filesystem::create_directories(Folder);
    const std::filesystem::path Opener = Folder / "xdg-open";
    std::ofstream(Opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << FLog.string() << "'\nif [ -e '"
                          << FFailing.string() << "' ]; then\n  echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                          << "  exit 3\nfi\n";
    std::filesystem::permissions(Opener, std::filesystem::perms::owner_all);
    qputenv("PATH", QByteArray::fromStdString(Folder.string()) + ":" + qgetenv("PATH"));
  }
  // What the opener was asked to open, in order.
  QStringList Targets() const {
    QStringList Found;
    std::ifstream In(FLog);
    for (std::string Line; std::getline(In, Line);) Found << QString::fromStdString(Line);
    return Found;
  }
  void SetFailing(bool Failing) const {
    std::error_code Error;
    if (Failing)
      std::ofstream{FFailing};
    else
      std::filesystem::remove(FFailing, Error);
  }
  void Clear() const {
    std::error_code Error;
    std::filesystem::remove(FLog, Error);
  }

 private:
  std::filesystem::path FLog, FFailing;
};

}  // namespace TestSupport
