#include "tray/NoticeView.h"

#include "tray/NoticeBrowserView.h"

#include <QLabel>
#include <QTimer>

namespace {

// Stand-in page view: no browser yet. It names the page and reports the
// load, so the window appears as it would with the page.
class CPlainNoticeView : public INoticeView {
 public:
  explicit CPlainNoticeView(QWidget* parent) : m_label(new QLabel(parent)) {
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
  }
  QWidget* Widget() override { return m_label; }
  void Navigate(const QUrl& url) override {
    m_url = url;
    m_label->setText(url.toString());
    QTimer::singleShot(0, m_label, [this] {
      if (onLoaded) onLoaded(m_url);
    });
  }
  QUrl CurrentUrl() const override { return m_url; }

 private:
  QLabel* m_label;  // owned by the parent
  QUrl m_url;
};

}  // namespace

std::unique_ptr<INoticeView> MakePlainNoticeView(QWidget* parent) { return std::make_unique<CPlainNoticeView>(parent); }

std::unique_ptr<INoticeView> MakeDefaultNoticeView(QWidget* parent) { return MakeBrowserNoticeView(parent); }
