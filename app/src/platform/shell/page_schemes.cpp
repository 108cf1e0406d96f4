/*
 * Registers the program's two URL schemes with the web engine and serves their requests. Page URLs
 * are host-style and map through page_resource_key to compiled-in resources. File URLs are
 * path-style and map to an absolute local path. Both handlers first compare the request's
 * initiator with the page scheme and host. Registration must come before the QApplication;
 * handlers are installed per profile.
 */
#include "shell/page_schemes.h"

#include <QFile>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/page_serving.h"

namespace gk {
namespace {

QByteArray to_bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Requests must come from one of our pages (or be a navigation the program
// itself started, which has no initiator).
bool from_our_pages(const QWebEngineUrlRequestJob* job, bool allow_no_initiator) {
  const QUrl initiator = job->initiator();
  // Only the page scheme allows an empty initiator, which is a navigation the program started; the
  // file scheme always needs one of its pages as the initiator.
  if (initiator.isEmpty()) return allow_no_initiator;
  return initiator.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         initiator.host() == QLatin1String(kPageHost.data(), kPageHost.size());
}

}  // namespace

void register_page_schemes() {
  QWebEngineUrlScheme pages(to_bytes(kPageScheme));
  pages.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  pages.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  pages.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                 QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(pages);

  QWebEngineUrlScheme files(to_bytes(kFileScheme));
  files.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  files.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                 QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(files);
}

void install_page_scheme_handlers(QWebEngineProfile* profile) {
  profile->installUrlSchemeHandler(to_bytes(kPageScheme), new PageSchemeHandler(profile));
  profile->installUrlSchemeHandler(to_bytes(kFileScheme), new LocalFileSchemeHandler(profile));
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!from_our_pages(job, /*allow_no_initiator=*/true)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Past the initiator check, any host other than "app" is treated as not found.
  if (url.host() != QLatin1String(kPageHost.data(), kPageHost.size())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const auto key = page_resource_key(url.path(QUrl::FullyDecoded).toStdString());
  if (!key) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The file is parented to the job, so the job frees it after the reply; when opening fails it is
  // deleted here at once.
  auto* file = new QFile(QStringLiteral(":/pages/") + QString::fromStdString(*key), job);
  if (!file->open(QIODevice::ReadOnly)) {
    delete file;
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The content type comes from the key's extension, for example "index.html" gives text/html.
  job->reply(QByteArray::fromStdString(content_type_for_path(*key)), file);
}

void LocalFileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!from_our_pages(job, /*allow_no_initiator=*/false)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = job->requestUrl().path(QUrl::FullyDecoded);
  const QFileInfo info(path);
  // A relative, empty or nonexistent path counts as not found. A directory or an unreadable file
  // fails as RequestFailed instead.
  if (path.isEmpty() || !info.isAbsolute() || !info.exists()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* file = new QFile(path, job);
  if (info.isDir() || !file->open(QIODevice::ReadOnly)) {
    delete file;
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  job->reply(QByteArray::fromStdString(content_type_for_path(path.toStdString())), file);
}

}  // namespace gk
