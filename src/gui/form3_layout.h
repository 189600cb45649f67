#pragma once

#include "gui/form3_controls.h"

class QFont;
class QWidget;

// The main window's font: Tahoma 8, as its layout was drawn for.
QFont form3Font();

// Creates the window's controls at their places (the form's own pixel layout at 96 dots per
// inch), names them after their fields and sets the tab order. The tray icon is not among them:
// the window makes it first, while the font configuration still loads.
void layOutForm3(QWidget &form, Form3Controls &controls);
