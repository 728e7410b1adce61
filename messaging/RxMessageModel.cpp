/*
 * Keeps two parallel deques, the messages and their display lines, and reports each change to
 * attached views through the model's begin/end calls, so that view rows and both deques stay in
 * step.
 */
#include "RxMessageModel.h"

RxMessageModel::RxMessageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// At Capacity the oldest row 0 is removed first, so the count never passes 500. The line is built
// before msg is moved from.
void RxMessageModel::Append(VntMsg msg)
{
    if (m_messages.size() >= Capacity) {
        beginRemoveRows(QModelIndex(), 0, 0);
        m_messages.pop_front();
        m_lines.pop_front();
        endRemoveRows();
    }
    const int row = int(m_messages.size());
    beginInsertRows(QModelIndex(), row, row);
    m_lines.push_back(RxLine(msg, m_locale));
    m_messages.push_back(std::move(msg));
    endInsertRows();
}

int RxMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant RxMessageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return m_lines[size_t(index.row())];
    return {};
}
