#pragma once

#include <QMargins>
#include <QStyledItemDelegate>

class QStyle;

// Places a list's row widgets where the default delegate does, without asking the style again for every
// row at every layout: under an application style sheet each question costs a style-rule lookup, and a
// list of a thousand rows asks a thousand of them per layout. The rows carry no icon or check box, so
// the text area's margins are the same for all of them; they are asked once per style.
class RowWidgetDelegate : public QStyledItemDelegate {
	Q_OBJECT

public:
	using QStyledItemDelegate::QStyledItemDelegate;

	void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
				  const QModelIndex &index) const override;

private:
	mutable const QStyle *marginsStyle = nullptr;
	mutable QMargins margins;
};
