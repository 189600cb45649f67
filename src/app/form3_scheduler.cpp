#include "tform3.h"

#include "ui_handover.h"

void TForm3::Button4Click() { }

void TForm3::Button5Click() { }

void TForm3::FormClose()
{
    closeUiHandover();
}
