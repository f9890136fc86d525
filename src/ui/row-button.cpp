/*
 * A square push button whose fixed size, size hint and minimum size hint all equal side.
 */
#include "ui/row-button.hpp"

RowButton::RowButton(const QString &text, int side, QWidget *parent) : QPushButton(text, parent), side(side)
{
	setFixedSize(side, side);
}

QSize RowButton::sizeHint() const
{
	return {side, side};
}

QSize RowButton::minimumSizeHint() const
{
	return {side, side};
}
