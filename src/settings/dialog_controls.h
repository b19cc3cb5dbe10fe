#pragma once

class QWidget;

namespace rs {

// The control of a dialog template by its id, as the Designer forms carry it
// in their "controlId" property; null for an unknown id.
QWidget* FindControl(const QWidget& dialog, int id);

// Chains the dialog's own controls that take the focus by the Tab key in the
// order they are seen, row by row from the top and each row from the left
// (controls whose middles lie within a few pixels of each other share a
// row), and answers the first of them not hidden, where the dialog's focus
// should be when it opens; null when there is none.
QWidget* SetVisualTabOrder(QWidget& dialog);

}  // namespace rs
