// The job's state that the windows read and change through the job control:
// a running mark set by a window lasts only until the job control next acts.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/JobControl.h"
#include "engine/JobMessages.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedQuestions.h"

namespace {

class JobControlState : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    ASSERT_TRUE(m_tmp.isValid());
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data/");
    m_job = std::make_unique<JobControl>(config, &m_questions);
  }

  QTemporaryDir m_tmp;
  ScriptedQuestions m_questions;
  std::unique_ptr<JobControl> m_job;  // destroyed before the questions
};

TEST_F(JobControlState, AWindowsRunningMarkEndsWithTheNextActOfTheJobControl) {
  struct Case {
    const char* act;
    std::function<void(JobControl&)> run;
  };
  const Case cases[] = {
      {"start without a product", [](JobControl& job) { job.Start(0); }},
      {"download only without a product", [](JobControl& job) { job.StartDownloadOnly(); }},
      {"stop", [](JobControl& job) { job.Stop(); }},
      {"end", [](JobControl& job) { job.EndJob(); }},
      {"a report while no job runs",
       [](JobControl& job) { job.HandleReport(WM_DOWNLOAD_PROGRESS, 1, 2, QVariant()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.act);
    ASSERT_FALSE(m_job->RunningShown());
    m_job->MarkRunning(true);
    EXPECT_TRUE(m_job->RunningShown()) << "the mark shows a job";
    EXPECT_FALSE(m_job->IsRunning()) << "and starts none";
    EXPECT_FALSE(m_job->IsBusy());
    c.run(*m_job);
    EXPECT_FALSE(m_job->RunningShown());
  }
}

}  // namespace
