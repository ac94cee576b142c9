#include "pages/DlgAlert.h"

CDlgAlert::CDlgAlert(QWidget* parent) : CDialog(parent) {}

CDlgAlert::~CDlgAlert() = default;
