#pragma once

class QWidget;

namespace rs {

// The control of a dialog template by its id, as the Designer forms carry it
// in their "controlId" property; null for an unknown id.
QWidget* FindControl(const QWidget& dialog, int id);

}  // namespace rs
