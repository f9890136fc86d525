#include "ui/row-widget-delegate.hpp"

#include <QWidget>

#include <algorithm>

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
	}
	QRect placed = option.rect.marginsRemoved(margins);
	// A theme's item padding can be more than the room an item leaves around its row (OBS's theme does):
	// the row then keeps the height it needs, centred in the item, rather than being squeezed, which cuts
	// its buttons.
	const int needed = std::min(editor->sizeHint().height(), option.rect.height());
	if (placed.height() < needed) {
		placed.setTop(option.rect.top() + (option.rect.height() - needed) / 2);
		placed.setHeight(needed);
	}
	editor->setGeometry(placed);
}
