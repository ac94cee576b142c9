#pragma once
// The browser view of the notice page (see NoticeBrowserView.cpp).
#include <QObject>
#include <QVariantList>

#include <functional>

#include "tray/NoticeView.h"

// The object the page's window.external talks to over the web channel.
class CNoticeBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  Q_INVOKABLE void call(const QString& name, const QVariantList& args);
  std::function<void(const QString&, const QVariantList&)> onCall;
};

std::unique_ptr<INoticeView> MakeBrowserNoticeView(QWidget* parent);
