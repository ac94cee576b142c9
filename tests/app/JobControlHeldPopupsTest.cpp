// The job's popups while a question of the program's own is open (the close
// question): an error stops the job at once, but its popup, like the finish
// step, waits until the question is answered.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

#include "app/JobControl.h"
#include "engine/JobMessages.h"
#include "model/ProductRecord.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedQuestions.h"

namespace {

class JobControlHeldPopups : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    ASSERT_TRUE(m_tmp.isValid());
    m_product.m_strProductCode = QStringLiteral("OV_K7_ROLO");
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data");
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
  }

  // Posts an engine's error report and lets the job control handle it.
  void Report(int code, int detail, const QString& text) {
    PostMessageA(m_job.get(), WM_JOB_ERROR, WPARAM(code), LPARAM(detail), QVariant(text));
    QCoreApplication::sendPostedEvents();
  }

  QTemporaryDir m_tmp;
  ProductRecord m_product;
  ScriptedQuestions m_questions;
  std::unique_ptr<JobControl> m_job;
};

TEST_F(JobControlHeldPopups, ErrorPopupsWaitForTheOpenQuestion) {
  struct Case {
    int code;
    int detail;
    const char* text;
  };
  const Case cases[] = {
      {3, 0, "restore of notes.txt: Input/output error"},
      {201, 0, "format: the drive is gone"},
      {301, 6, "MAP.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const qsizetype asked = m_questions.Asked().size();
    m_questions.SetHoldJobPopups(true);
    Report(c.code, c.detail, QString::fromUtf8(c.text));
    EXPECT_EQ(m_questions.Asked().size(), asked);  // nothing over the open question
    m_questions.SetHoldJobPopups(false);
    m_job->ReleaseHeldPopups();
    ASSERT_EQ(m_questions.Asked().size(), asked + 1);
    EXPECT_EQ(m_questions.LastJobError().code, c.code);
    EXPECT_EQ(m_questions.LastJobError().text, QString::fromUtf8(c.text));
    m_job->ReleaseHeldPopups();  // shown once only
    EXPECT_EQ(m_questions.Asked().size(), asked + 1);
  }
}

}  // namespace
