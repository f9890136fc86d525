#include "ui/row-widget-delegate.hpp"

#include <QWidget>

void RowWidgetDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
					     const QModelIndex &index) const
{
	const QStyle *style = option.widget ? option.widget->style() : nullptr;
	if (!style || style != marginsStyle) {
		QStyledItemDelegate::updateEditorGeometry(editor, option, index);
		const QRect placed = editor->geometry();
		margins = QMargins(placed.left() - option.rect.left(), placed.top() - option.rect.top(),
				   option.rect.right() - placed.right(), option.rect.bottom() - placed.bottom());
		marginsStyle = style;
		return;
	}
	editor->setGeometry(option.rect.marginsRemoved(margins));
}
