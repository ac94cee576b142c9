// The job's popups while a question of the program's own is open (the close
// question): an error ends the job at once, but its popup waits until the
// question is answered, and is shown once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "app/JobControl.h"
#include "model/ProductRecord.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedQuestions.h"

namespace {

TEST(JobControlHeldPopups, ErrorPopupWaitsForTheOpenQuestion) {
  testing_support::EnsureCoreApplication();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  ProductRecord product;
  product.m_strProductCode = QStringLiteral("OV_K7_ROLO");
  product.m_nType = kProductTypeRolo;
  product.m_bUpdateAllowed = 1;
  product.m_nUpdateMode = kUpdateFull;
  ScriptedQuestions questions;
  // The start's check finds room; the download manager's own check then
  // finds none and reports error 102 while the start runs.
  int calls = 0;
  JobControlConfig config;
  config.dataPath = tmp.path() + QStringLiteral("/data");
  config.freeSpace = [&calls](const QString&, std::uint64_t* free) {
    *free = ++calls == 1 ? std::uint64_t{1} << 40 : 0;
    return true;
  };
  auto job = std::make_unique<JobControl>(config, &questions);
  job->SetProduct(&product);

  questions.SetHoldJobPopups(true);
  EXPECT_EQ(job->Start(0), 2);
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->Outcome().errorCode, 102);
  EXPECT_EQ(questions.Asked(), QStringList{QStringLiteral("download location")});

  questions.SetHoldJobPopups(false);
  job->ReleaseHeldPopups();
  const QStringList shown{QStringLiteral("download location"), QStringLiteral("job error 102 (0) ")};
  EXPECT_EQ(questions.Asked(), shown);
  job->ReleaseHeldPopups();
  EXPECT_EQ(questions.Asked(), shown);
  job.reset();
}

}  // namespace
