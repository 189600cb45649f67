#include "tform3.h"

void TForm3::ClearEditor() { }

void TForm3::Button1Click() { }

void TForm3::Button2Click() { }

void TForm3::Button3Click() { }

void TForm3::Button6Click()
{
    ShowLogPage();
}

void TForm3::ListView1SelectItem(QTreeWidgetItem *, bool) { }
