// The frame's side of a job: its start refusals leave the frame idle, each
// job error shows its popup (an unknown code the generic error), and OK of
// a copy error leaves the retry to the frame's timer.
#include "AppTestSupport.h"

#include <QTemporaryDir>

#include "testing/TestFiles.h"
#include "testing/gui/ModalAnswers.h"
#include "frame/MainFrame.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"

namespace {

class MainFrameJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::EnsureApplication();
    ASSERT_TRUE(m_tmp.isValid());
    frame = std::make_unique<CMainFrame>();
    frame->SetCloseAction([] {});
    frame->m_strDataPath = m_tmp.path() + QStringLiteral("/data/");
    m_product.m_strProductCode = QStringLiteral("OV_K7_ROLO");
    m_product.m_nType = kProductTypeRolo;
    m_product.m_bUpdateAllowed = 1;
    m_product.m_nUpdateMode = kUpdateFull;
  }
  void TearDown() override {
    modal_answers::Uninstall();
    frame.reset();
  }

  QTemporaryDir m_tmp;
  ProductRecord m_product;
  std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameJobTest, EachJobErrorShowsItsPopup) {
  struct Case {
    int code;
    int detail;
    int mode;
    const char* rule;
    JobErrorAnswer answer;
  };
  const Case cases[] = {
      {3, 0, 0x2a, "*=1", JobErrorAnswer::kOk},
      {102, 0, 0x2d, "*=1", JobErrorAnswer::kOk},
      {103, 0, 0x2c, "*=1", JobErrorAnswer::kOk},
      {201, 0, 0x2e, "*=1", JobErrorAnswer::kOk},
      {301, 6, 0x2f, "*=1", JobErrorAnswer::kOk},
      {401, 0, 0xc8, "*=1", JobErrorAnswer::kOkRetryArmed},
      {402, 0, 0xc8, "*=2", JobErrorAnswer::kSecond},
      {403, 0, 0xc8, "*=2", JobErrorAnswer::kSecond},
      {777, 5, 0x29, "*=1", JobErrorAnswer::kOk},  // no engine sends it: the generic error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    modal_answers::Install(QString::fromLatin1(c.rule));
    JobErrorReport error;
    error.code = c.code;
    error.detail = c.detail;
    error.text = QStringLiteral("Data/map.dat");
    EXPECT_EQ(frame->AnswerJobError(error), c.answer);
    EXPECT_EQ(modal_answers::Records(),
              QStringList{QStringLiteral("popup:%1 %2").arg(c.mode).arg(QString::fromLatin1(c.rule).mid(2))});
    if (c.code >= 401 && c.code <= 403) {
      EXPECT_EQ(frame->m_strJobError, error.text);
    }
    apptest::PumpUntil([] { return false; }, 20);
  }
  EXPECT_EQ(CDlgPopup::UnknownJobErrorText(777, 5),
            QStringLiteral("지도 설치에 실패하였습니다.\n[기타 오류 777 5]\n"));
}

// What the engine knows of the cause (a file, a drive) is one more line under
// the popup's own lines; the copy errors carry their file in their own line.
TEST_F(MainFrameJobTest, JobErrorsEndWithTheEnginesCause) {
  QStringList lines;
  CDialog::SetModalHook([&lines](CDialog& d) -> std::optional<int> {
    if (auto* popup = qobject_cast<CDlgPopup*>(&d)) lines = popup->Lines();
    return IDOK;
  });
  const QString cause = QStringLiteral("notes.txt: 메모리카드에 되돌려 놓지 못했습니다: Input/output error");
  struct Case {
    int code;
    int detail;
    const char* ownLine;  // a line of the mode's own that stays
  };
  const Case cases[] = {
      {3, 0, "복구 중 오류가 발생했습니다."},
      {103, 0, "백업 중 오류가 발생했습니다.[103]"},
      {201, 0, "삭제(포맷)중 오류가 발생하였습니다."},
      {301, 6, "오류코드 6 : ERR_DOWNLOAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    lines.clear();
    JobErrorReport error;
    error.code = c.code;
    error.detail = c.detail;
    error.text = cause;
    frame->AnswerJobError(error);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), cause);
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.ownLine))) << lines.join(u'|').toStdString();
  }
  // An unknown code and a failed start: the generic text, then the cause.
  lines.clear();
  JobErrorReport unknown;
  unknown.code = 777;
  unknown.text = cause;
  frame->AnswerJobError(unknown);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.join(u'\n').endsWith(QStringLiteral("[기타 오류 777 0]\n") + cause)) << lines.join(u'|').toStdString();
  // A start that failed says what and why, never the error of no code.
  lines.clear();
  const QString why = QStringLiteral("이전 작업의 복사가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오.");
  frame->ShowStartFailed(why);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("기타 오류"))) << lines.join(u'|').toStdString();
  EXPECT_TRUE(lines.first().contains(QStringLiteral("[작업을 시작하지 못했습니다]"))) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines.last(), why);
  CDialog::SetModalHook({});
}

// Start refusals through the frame: no product changes nothing; a refused
// product leaves the frame idle; neither leaves a popup open.
TEST_F(MainFrameJobTest, StartRefusalsLeaveTheFrameIdle) {
  modal_answers::Install(QStringLiteral("*=2"));
  EXPECT_EQ(frame->Start(0), 0);
  EXPECT_TRUE(modal_answers::Records().isEmpty());

  StorageDrive drive;
  drive.m_strRoot = QStringLiteral("E:\\");
  drive.m_strCardFolder = m_tmp.path() + QStringLiteral("/card");
  frame->m_pCurProduct = &m_product;
  frame->m_pCurDrive = &drive;
  m_product.m_bUpdateAllowed = 0;
  m_product.m_strDenyMessage = QStringLiteral("업데이트 대상이 아닙니다.");
  EXPECT_EQ(frame->Start(0), 2);
  EXPECT_EQ(frame->m_bJobRunning, 0);
  EXPECT_EQ(m_product.m_bJobActive, 0);
  EXPECT_EQ(m_product.m_nJobStage, kStageIdle);
  EXPECT_EQ(frame->Stop(), 0);

  // The data folder the frame names is the job's.
  m_product.m_bUpdateAllowed = 1;
  EXPECT_EQ(frame->Start(0), 2);  // no room reported for a folder-less disk, or the card check
  EXPECT_EQ(frame->m_jobControl.DataPath(), frame->m_strDataPath);
  EXPECT_EQ(frame->m_bJobRunning, 0);
  frame->m_pCurDrive = nullptr;
  frame->m_pCurProduct = nullptr;
}

// A backup whose card was formatted and never seen again: the owner is
// asked, with the backup's time and the drive, whether it goes onto the
// card at hand; the answer is the popup's.
TEST_F(MainFrameJobTest, StrayBackupQuestionNamesTheBackupsTimeAndTheCard) {
  const QString shots = testing_support::ShotsFolder({});
  const QDateTime made(QDate(2026, 12, 14), QTime(9, 5, 30));
  for (const int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer);
    QString text;
    QString caption;
    int shown = 0;
    CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
      ++shown;
      if (auto* box = qobject_cast<CMessageBoxDlg*>(&d)) {
        text = box->Text();
        caption = box->windowTitle();
        d.grab().save(shots + QStringLiteral("/stray-backup-question.png"));
      }
      return answer;
    });
    EXPECT_EQ(frame->ConfirmStrayBackup(made, u'E'), answer == IDOK);
    CDialog::SetModalHook({});
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(caption, QStringLiteral("백업 데이터 확인"));
    EXPECT_EQ(text, QStringLiteral("\n2026년 12월 14일 09:05:30에 백업한 고객님의 데이터가 PC에 보관되어 있습니다.\n\n"
                                   "이 데이터를 백업한 메모리카드는 포맷 후 다시 확인되지 않았습니다.\n\n"
                                   "E 드라이브의 메모리카드에 이 데이터를 되돌려 놓으시겠습니까?\n\n"
                                   "\"예\"를 누르시면 백업한 데이터가 이 메모리카드에 복사되고\n\n"
                                   "\"아니오\"를 누르시면 데이터는 PC에 그대로 보관되고 업데이트를 진행하게 됩니다.\n\n"
                                   "백업한 메모리카드가 아니라면 \"아니오\"를 눌러 주십시오."));
  }
}

}  // namespace
