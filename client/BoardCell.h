#pragma once

// A cell of the board as the window draws it: a plain square with a frame,
// its mark in the middle, and two ways to stand out. The dialog template's
// flat buttons are made as these. To assistive tools a cell is a button
// named as the dialog names it, that reports itself focused while the
// keyboard's highlight is on it, although it never takes the keyboard's
// focus itself.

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
// Tells assistive tools that the cell under the keyboard's highlight is
// where the board's focus is now.
void ReportCellAsFocus(QWidget* cell);

} // namespace client
