#include "wizard/DlgStep4.h"

CDlgStep4::CDlgStep4(QWidget* parent) : CDialog(parent, Qt::Widget) {}

CDlgStep4::~CDlgStep4() = default;
