#pragma once
// The fixture of the whole-flow tests that drive the main program's windows
// in-process: a world of reference servers, a profile and a folder-backed
// card E (flow::FlowWorld), a driver over a new frame, and the owner's files
// on that card.
//
// Threads: the test's (window) thread only.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <memory>

#include "frame/MainFrame.h"
#include "tests/GuiTestSupport.h"
#include "testing/TestFiles.h"
#include "testing/fixtures/ZipFixtures.h"
#include "testing/gui/FlowDriver.h"
#include "testing/gui/FlowWorld.h"

namespace wholetest {

// The pages host browser views: those need their attribute before the
// application exists, and (the tests run as root) the browser's sandbox off.
inline void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  kvtest::EnsureApplication("whole_tests");
}

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(m_tmp.isValid());
    m_world = std::make_unique<flow::FlowWorld>(m_tmp.filePath(QStringLiteral("world")));
    ASSERT_TRUE(m_world->Start()) << m_world->Error().toStdString();
  }
  void TearDown() override {
    m_driver.reset();
    m_world.reset();
  }

  // The owner's files on the card (card path -> bytes), outside the
  // program's folders, in nested folders and with Korean names.
  QMap<QString, QByteArray> WriteOwnerFiles() {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes\r\n");
    owner.insert(QStringLiteral("Photos/내 사진.jpg"), ZipFixtures::RandomBytes(300 * 1024 + 7, 91));
    owner.insert(QStringLiteral("Photos/empty.bin"), QByteArray());
    owner.insert(QStringLiteral("Music/여행/track 01.mp3"), ZipFixtures::RandomBytes(70000, 92));
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
      EXPECT_TRUE(testing_support::WriteAll(m_world->CardRoot() + u'/' + it.key(), it.value()))
          << it.key().toStdString();
    }
    return owner;
  }

  // Every owner file is on the card, byte for byte.
  void ExpectOwnerFilesOnTheCard(const QMap<QString, QByteArray>& owner) const {
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
      const QString path = m_world->CardRoot() + u'/' + it.key();
      EXPECT_TRUE(QFileInfo::exists(path)) << "missing: " << it.key().toStdString();
      EXPECT_EQ(testing_support::ReadAll(path), it.value()) << it.key().toStdString();
    }
  }

  // The driver over a new frame (the program started again); pictures into
  // $KV_SHOTS_DIR/flow-<shotsName> when both are set.
  flow::FlowDriver& NewDriver(const QString& shotsName = {}, const QString& extraRules = {}) {
    m_driver.reset();
    CMainFrame* frame = m_world->MakeFrame();
    EXPECT_NE(frame, nullptr);
    flow::FlowOptions options;
    const QString shots = qEnvironmentVariable("KV_SHOTS_DIR");
    if (!shots.isEmpty() && !shotsName.isEmpty()) {
      options.shotsDir = shots + QStringLiteral("/flow-") + shotsName;
      QDir(options.shotsDir).removeRecursively();
    }
    // Below the test program's own bound; a whole job takes seconds.
    options.stepTimeoutMs = 60000;
    options.jobTimeoutMs = 200000;
    options.extraRules = extraRules;
    m_driver = std::make_unique<flow::FlowDriver>(*frame, options);
    return *m_driver;
  }

  QTemporaryDir m_tmp;
  std::unique_ptr<flow::FlowWorld> m_world;
  std::unique_ptr<flow::FlowDriver> m_driver;
};

}  // namespace wholetest
