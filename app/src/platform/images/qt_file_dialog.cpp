#include "images/qt_file_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QThread>

namespace gk {
namespace {

QString name_filter(const FileDialogFilter& filter) {
  QStringList patterns;
  for (const auto& ext : filter.extensions) patterns << QStringLiteral("*.") + QString::fromStdString(ext);
  return QString::fromStdString(filter.name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
}

class QtFileDialog final : public FileDialog {
 public:
  std::future<std::optional<std::string>> open_file(std::vector<FileDialogFilter> filters) override {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return answer;  // the promise goes away unanswered: a broken channel
    // The dialog lives on the main thread; the caller only waits on the future.
    QMetaObject::invokeMethod(
        app,
        [promise, filters = std::move(filters)]() {
          auto* dialog = new QFileDialog(nullptr);
          dialog->setAttribute(Qt::WA_DeleteOnClose);
          dialog->setFileMode(QFileDialog::ExistingFile);
          dialog->setAcceptMode(QFileDialog::AcceptOpen);
          QStringList names;
          for (const auto& f : filters) names << name_filter(f);
          dialog->setNameFilters(names);
          // Answers exactly once, whichever way the dialog ends; a dialog
          // destroyed without an answer leaves the promise broken.
          auto answered = std::make_shared<bool>(false);
          QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise, answered](int result) {
            if (*answered) return;
            *answered = true;
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty()) {
              promise->set_value(QFile::encodeName(files.first()).toStdString());
            } else {
              promise->set_value(std::nullopt);
            }
          });
          dialog->open();
        },
        Qt::QueuedConnection);
    return answer;
  }
};

}  // namespace

std::unique_ptr<gk::FileDialog> make_qt_file_dialog() { return std::make_unique<QtFileDialog>(); }

}  // namespace gk
