/*
 * Shows the user's Markdown manual in a read-only browser window. ManualMarkdown tries a fixed
 * list of candidate paths from ManualPaths in order and shows the first file that opens. If none
 * opens, it shows a short generated note listing every path tried.
 */
#include "ui/manual_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QVBoxLayout>
#include <filesystem>

#include "ui/widget_helpers.h"

namespace pelta {

namespace {

// The source tree this file was compiled from: <source>/ui/manual_window.cpp.
std::string SourceTree() {
  // Two parent_path steps drop the file name and then the "ui" folder, leaving the root of the
  // tree as recorded by the compiler.
  return std::filesystem::path(__FILE__).parent_path().parent_path().string() + "/";
}

}  // namespace

std::vector<std::string> TManualWindow::ManualPaths(const std::string& programDir) {
  // programDir must end in a separator, as the constructor supplies it; the compiled-in source
  // tree is tried last.
  return {programDir + "docs/manual.md", programDir + "../share/doc/pelta/manual.md",
          programDir + "../docs/manual.md", SourceTree() + "docs/manual.md"};
}

QString TManualWindow::ManualMarkdown(const std::string& programDir) {
  QString tried;
  for (const std::string& path : ManualPaths(programDir)) {
    QFile file(QString::fromStdString(path));
    // The file is read whole and decoded as UTF-8.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString::fromUtf8(file.readAll());
    tried += "\n* " + QString::fromStdString(path);
  }
  return "# Pelta manual\n\nThe manual (manual.md) was not found. Looked for:\n" + tried + "\n";
}

TManualWindow::TManualWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Manual");
  setWindowTitle("Pelta Manual");
  auto* layout = new QVBoxLayout(this);
  ManualText = Named(new QTextBrowser, "ManualText");
  ManualText->setReadOnly(true);
  ManualText->setOpenExternalLinks(true);
  // Without a QCoreApplication the directory is empty, so the first three paths become relative to
  // the working directory.
  const QString dir = QCoreApplication::instance()
                          ? QCoreApplication::applicationDirPath() + "/"
                          : QString();
  ManualText->setMarkdown(ManualMarkdown(dir.toStdString()));
  layout->addWidget(ManualText);
  resize(760, 640);
}

}  // namespace pelta
