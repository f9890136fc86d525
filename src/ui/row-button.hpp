#pragma once

#include <QPushButton>

// A row's ✓ or ✗: a square button of a fixed side. setFixedSize alone does not hold under an application
// style sheet: a theme's "min-height" replaces the minimum height when the button is polished, and the
// layout then gives the button its size hint, the height of the text. The hint is the fixed size here, so
// the layout keeps it whatever the theme says.
class RowButton : public QPushButton {
	Q_OBJECT

public:
	RowButton(const QString &text, int side, QWidget *parent = nullptr);

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;

private:
	int side;
};
