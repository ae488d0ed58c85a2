#ifndef NOTEPADPROGRAM_H
#define NOTEPADPROGRAM_H

#include "appprogram.h"

// What makes the framework the notepad: its files, names, session widgets
// and main window.
AppProgram notepadAppProgram();

#endif
