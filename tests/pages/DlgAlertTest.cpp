// The notice window before an update: the page at 296 x 296 at its top
// left, OK and Cancel below it, and its answer deciding the job.
#include "PagesTestSupport.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "pages/DlgAlert.h"
#include "ui/PopupWebPane.h"

namespace {

class DlgAlertTest : public pagestest::PagesBench {
 protected:
  void SetUp() override {
    PagesBench::SetUp();
    SetPopupWebPaneFactory([this](QWidget* parent) { return new RecordingPane(parent, &urls); });
  }
  void TearDown() override {
    SetPopupWebPaneFactory({});
    PagesBench::TearDown();
  }
  // A pale blue page that records each address it is asked for.
  class RecordingPane : public PopupWebPane {
   public:
    RecordingPane(QWidget* parent, QStringList* urls) : PopupWebPane(parent), m_urls(urls) {
      QPalette pal = palette();
      pal.setColor(QPalette::Window, QColor(0xDD, 0xEE, 0xFF));
      setPalette(pal);
    }
    void Navigate(const QUrl& url) override {
      *m_urls << url.toString();
      PopupWebPane::Navigate(url);
    }

   private:
    QStringList* m_urls;
  };
  QStringList urls;
};

TEST_F(DlgAlertTest, TheAnswerIsTheResult) {
  struct Case {
    const char* name;
    std::function<void(CDlgAlert&)> act;
    int result;
  };
  const auto key = [](int k) {
    return [k](CDlgAlert& d) {
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(&d, &press);
    };
  };
  const Case cases[] = {
      {"OK", [](CDlgAlert& d) { d.OkButton()->click(); }, IDOK},
      {"Cancel", [](CDlgAlert& d) { d.CancelButton()->click(); }, IDCANCEL},
      {"Enter", key(Qt::Key_Return), IDOK},
      {"Escape", key(Qt::Key_Escape), IDCANCEL},
      {"close box", [](CDlgAlert& d) { d.close(); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgAlert alert(nullptr);
    alert.m_strUrl = QStringLiteral("http://127.0.0.1:1/notice.htm");
    EXPECT_EQ(alert.m_nResult, 0);
    QTimer::singleShot(0, &alert, [&alert, &c] { c.act(alert); });
    EXPECT_EQ(alert.DoModal(), c.result);
    EXPECT_EQ(alert.m_nResult, c.result);
  }
  EXPECT_EQ(urls.size(), 5);
  EXPECT_EQ(urls.value(0), QStringLiteral("http://127.0.0.1:1/notice.htm"));
}

TEST_F(DlgAlertTest, PageFillsTheTopAndTheButtonsSitBelowIt) {
  CDlgAlert alert(nullptr);
  alert.m_strUrl = QStringLiteral("http://127.0.0.1:1/notice.htm");
  alert.Create();
  alert.show();
  ASSERT_NE(alert.Browser(), nullptr);
  EXPECT_EQ(alert.Browser()->geometry(), QRect(0, 0, 296, 296));
  EXPECT_EQ(GetDlgItem(&alert, 1027), alert.Browser());
  EXPECT_EQ(alert.windowTitle(), QStringLiteral("오르반 타보 TorviUpdater+ 알림"));
  EXPECT_EQ(alert.width(), 296);
  for (QPushButton* button : {alert.OkButton(), alert.CancelButton()}) {
    EXPECT_GE(button->y(), 296) << "below the page";
    EXPECT_TRUE(alert.rect().contains(button->geometry())) << "inside the window";
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString() << " not clipped";
  }
  EXPECT_EQ(alert.OkButton()->text(), QStringLiteral("확인"));
  EXPECT_EQ(alert.CancelButton()->text(), QStringLiteral("취소"));
  EXPECT_FALSE(alert.OkButton()->geometry().intersects(alert.CancelButton()->geometry()));
  pagestest::SaveShot(alert, QStringLiteral("alert.png"));
}

// The page is the toolkit's web pane
// (a browser view in the programs): asked for the notice address, at the
// page's place; where no pane factory is set the pane is blank, not a
// browser of its own.
TEST_F(DlgAlertTest, DefaultPageIsTheToolkitsPane) {
  QList<PopupWebPane*> made;
  SetPopupWebPaneFactory([&made](QWidget* parent) {
    made << new PopupWebPane(parent);
    return made.back();
  });
  {
    CDlgAlert alert(nullptr);
    alert.m_strUrl = QStringLiteral("http://127.0.0.1:1/notice.htm");
    alert.Create();
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(alert.Browser(), made.value(0));
    EXPECT_EQ(made.value(0)->Url(), QUrl(QStringLiteral("http://127.0.0.1:1/notice.htm")));
    EXPECT_EQ(alert.Browser()->geometry(), QRect(0, 0, 296, 296));
  }
  SetPopupWebPaneFactory({});
  CDlgAlert alert(nullptr);
  alert.m_strUrl = QStringLiteral("http://127.0.0.1:1/notice.htm");
  alert.Create();
  auto* pane = qobject_cast<PopupWebPane*>(alert.Browser());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Url(), QUrl(QStringLiteral("http://127.0.0.1:1/notice.htm")));
  EXPECT_TRUE(pane->findChildren<QWidget*>().isEmpty()) << "blank: no browser without the application object";
}

// The frame's question before a job: OK goes on, anything else does not,
// and the window is the frame's notice window only while it is open.
TEST_F(DlgAlertTest, TheFrameGoesOnOnlyAfterOk) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    bool pointedWhileOpen = false;
    QTimer::singleShot(0, [this, ok, &pointedWhileOpen] {
      CDlgAlert* open = frame->m_pDlgAlert;
      ASSERT_NE(open, nullptr);
      pointedWhileOpen = true;
      (ok ? open->OkButton() : open->CancelButton())->click();
    });
    EXPECT_EQ(frame->ConfirmNotice(QStringLiteral("http://127.0.0.1:1/n.htm")), ok);
    EXPECT_TRUE(pointedWhileOpen);
    EXPECT_EQ(frame->m_pDlgAlert, nullptr);
  }
}

}  // namespace
