#pragma once

// A cell of the board as the window draws it: a plain square with a frame,
// its mark in the middle, and two ways to stand out. The dialog template's
// flat buttons are made as these.

#include "Dialog.h"

class QWidget;

namespace client {

// The keyboard's place on the board, and a cell of the line that decided a
// game.
enum class CellHighlight { Cursor, Line };

// The dialog template's maker of controls: a board cell for each flat
// button, the framework's own control for every other row.
QWidget* CreateBoardControl(const platform::ControlTemplate& row, QWidget* parent);

// For a board cell that CreateBoardControl made.
void SetCellHighlight(QWidget* cell, CellHighlight highlight, bool on);
bool IsCellHighlighted(const QWidget* cell, CellHighlight highlight);

} // namespace client
