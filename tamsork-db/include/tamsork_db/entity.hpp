#pragma once

// Entity definitions: a record type per table, its columns in declared order (as member
// pointers), the row reader and the update form built from them. One description per entity
// drives reading, writing and the column names, so the three cannot drift apart.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db::entities {

enum class ColumnKind { text, int32, int64, boolean };

struct EntityColumn {
  std::string_view name;
  ColumnKind kind;
  bool optional;
};

struct EntityDef {
  std::string_view table;
  std::vector<EntityColumn> columns;
};

// The kind of a record field's C++ type.
template <typename T>
struct FieldTraits;
template <>
struct FieldTraits<std::string> {
  static constexpr ColumnKind kind = ColumnKind::text;
  static constexpr bool optional = false;
};
template <>
struct FieldTraits<std::int32_t> {
  static constexpr ColumnKind kind = ColumnKind::int32;
  static constexpr bool optional = false;
};
template <>
struct FieldTraits<std::int64_t> {
  static constexpr ColumnKind kind = ColumnKind::int64;
  static constexpr bool optional = false;
};
template <>
struct FieldTraits<bool> {
  static constexpr ColumnKind kind = ColumnKind::boolean;
  static constexpr bool optional = false;
};
template <typename T>
struct FieldTraits<std::optional<T>> {
  static constexpr ColumnKind kind = FieldTraits<T>::kind;
  static constexpr bool optional = true;
};

// One column of an entity: its name and the record member that holds it.
template <typename Record, typename T>
struct Field {
  using record_type = Record;
  using value_type = T;
  std::string_view column;
  T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view column, T Record::*member) {
  return {column, member};
}

// Specialised per record type with `static constexpr std::string_view table` and
// `static constexpr auto fields` (a tuple of Field, in declared column order).
template <typename Record>
struct Entity;

template <typename Record>
constexpr std::size_t column_count() {
  return std::tuple_size_v<std::decay_t<decltype(Entity<Record>::fields)>>;
}

// Calls f(index, field) for every column in declared order.
template <typename Record, typename F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Entity<Record>::fields)), ...);
  }
  (std::make_index_sequence<column_count<Record>()>{});
}

template <typename Record>
constexpr std::string_view table_iden() {
  return Entity<Record>::table;
}

inline constexpr std::string_view primary_key_iden() { return "id"; }

// The column name of a record member; throws std::logic_error for a member that is no column.
template <typename Record, typename T>
std::string_view column_iden(T Record::*member);

// The definition of an entity as data.
template <typename Record>
const EntityDef& entity_def() {
  static const EntityDef def = [] {
    EntityDef d{Entity<Record>::table, {}};
    for_each_field<Record>([&](auto, const auto& f) {
      using T = typename std::decay_t<decltype(f)>::value_type;
      d.columns.push_back({f.column, FieldTraits<T>::kind, FieldTraits<T>::optional});
    });
    return d;
  }();
  return def;
}

// The quoted form of a name: between double quotes, inner double quotes doubled.
std::string quoted_iden(std::string_view name);

// Row readers. Each throws the database error of a failed read: a missing required column
// ("no column found for name: …", query kind), NULL in a required column ("A null value was
// encountered while decoding …", type kind), or a value of the wrong type or range ("error
// occurred while decoding column …", query kind). Optional reads give nullopt for NULL and for
// a column the row lacks.
std::string try_get_string(const Row& row, std::string_view column);
std::optional<std::string> try_get_optional_string(const Row& row, std::string_view column);
std::int32_t try_get_int32(const Row& row, std::string_view column);
std::optional<std::int32_t> try_get_optional_int32(const Row& row, std::string_view column);
std::int64_t try_get_integer(const Row& row, std::string_view column);
std::optional<std::int64_t> try_get_optional_integer(const Row& row, std::string_view column);
bool try_get_bool(const Row& row, std::string_view column);

template <typename T>
T read_value(const Row& row, std::string_view column) {
  if constexpr (std::is_same_v<T, std::string>) {
    return try_get_string(row, column);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return try_get_optional_string(row, column);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return try_get_int32(row, column);
  } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
    return try_get_optional_int32(row, column);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return try_get_integer(row, column);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return try_get_optional_integer(row, column);
  } else {
    static_assert(std::is_same_v<T, bool>);
    return try_get_bool(row, column);
  }
}

// Reads every declared column by its plain name, in declared order; the first failure throws.
template <typename Record>
Record read_record(const Row& row) {
  Record record{};
  for_each_field<Record>([&](auto, const auto& f) {
    using T = typename std::decay_t<decltype(f)>::value_type;
    record.*(f.member) = read_value<T>(row, f.column);
  });
  return record;
}

// "SELECT <every declared column> FROM <table>", columns and table quoted.
template <typename Record>
std::string select_all_sql() {
  std::string sql = "SELECT ";
  bool first = true;
  for_each_field<Record>([&](auto, const auto& f) {
    if (!first) sql += ", ";
    sql += quoted_iden(f.column);
    first = false;
  });
  return sql + " FROM " + quoted_iden(Entity<Record>::table);
}

// Finds a record by its primary key.
template <typename Record>
std::optional<Record> find_by_id(Connection& connection, std::string_view id) {
  Statement statement = connection.prepare(select_all_sql<Record>() + " WHERE " +
                                           quoted_iden(primary_key_iden()) + " = ?");
  statement.bind(1, id);
  if (!statement.step()) return std::nullopt;
  return read_record<Record>(statement.row());
}

// Update forms ------------------------------------------------------------------------------

enum class ColumnState { set, unchanged, not_set };

// A value as handed to SQL: its kind, and NULL or a text or integer (booleans as 0 and 1).
struct SqlValue {
  ColumnKind kind = ColumnKind::text;
  bool is_null = true;
  std::string text;
  std::int64_t integer = 0;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;
};

struct ColumnSlot {
  ColumnState state;
  std::optional<SqlValue> value;  // present for set and unchanged
};

template <typename T>
SqlValue to_sql_value(const T& value) {
  SqlValue out;
  out.kind = FieldTraits<T>::kind;
  if constexpr (FieldTraits<T>::optional) {
    if (!value) return out;
    out = to_sql_value(*value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.is_null = false;
    out.text = value;
  } else {
    out.is_null = false;
    out.integer = static_cast<std::int64_t>(value);
  }
  return out;
}

void bind_sql_value(Statement& statement, int index, const SqlValue& value);

// The write side of a record: one slot per declared column, each `set`, `unchanged` or
// `not_set`, with a value in the first two states.
template <typename Record>
class UpdateForm {
 public:
  static constexpr std::size_t kColumns = column_count<Record>();

  // A new form: every slot not_set.
  UpdateForm() { states_.fill(ColumnState::not_set); }

  // A form carrying every value of `record` as unchanged.
  static UpdateForm from_record(const Record& record) {
    UpdateForm form;
    form.values_ = record;
    form.states_.fill(ColumnState::unchanged);
    return form;
  }

  // Gives a slot a value; it becomes set.
  template <typename T, typename V>
  UpdateForm& set(T Record::*member, V&& value) {
    values_.*member = T(std::forward<V>(value));
    states_[index_of(member)] = ColumnState::set;
    return *this;
  }

  template <typename T>
  ColumnState state(T Record::*member) const {
    return states_[index_of(member)];
  }

  // The slot at a declared position, as state and value; the form is not changed.
  ColumnSlot get_column(std::size_t index) const {
    ColumnSlot slot{states_[index], std::nullopt};
    if (slot.state == ColumnState::not_set) return slot;
    for_each_field<Record>([&](auto i, const auto& f) {
      if (i == index) slot.value = to_sql_value(values_.*(f.member));
    });
    return slot;
  }
  template <typename T>
  ColumnSlot get_column(T Record::*member) const {
    return get_column(index_of(member));
  }

  // As get_column, leaving the slot not_set.
  ColumnSlot take_column(std::size_t index) {
    ColumnSlot slot = get_column(index);
    states_[index] = ColumnState::not_set;
    return slot;
  }
  template <typename T>
  ColumnSlot take_column(T Record::*member) {
    return take_column(index_of(member));
  }

  template <typename T>
  static std::size_t index_of(T Record::*member) {
    std::size_t found = kColumns;
    for_each_field<Record>([&](auto i, const auto& f) {
      using F = typename std::decay_t<decltype(f)>::value_type;
      if constexpr (std::is_same_v<F, T>) {
        if (f.member == member) found = i;
      }
    });
    if (found == kColumns) throw std::logic_error("record member is not a column");
    return found;
  }

 private:
  Record values_{};
  std::array<ColumnState, kColumns> states_{};
};

template <typename Record, typename T>
std::string_view column_iden(T Record::*member) {
  return entity_def<Record>().columns[UpdateForm<Record>::index_of(member)].name;
}

namespace detail {
// Reads the row with key `id` back after a write; throws RecordNotFound with `missing`.
template <typename Record>
Record read_back(Connection& connection, const SqlValue& id, const char* missing) {
  Statement statement = connection.prepare(select_all_sql<Record>() + " WHERE " +
                                           quoted_iden(primary_key_iden()) + " = ?");
  bind_sql_value(statement, 1, id);
  if (!statement.step()) throw Error(ErrorKind::record_not_found, missing);
  return read_record<Record>(statement.row());
}
}  // namespace detail

// Inserts one row from the slots that are set or unchanged (the others take the table's
// defaults) and returns the row as stored. Throws the statement's error, or RecordNotFound
// "Failed to find inserted item".
template <typename Record>
Record insert(Connection& connection, UpdateForm<Record> form) {
  const std::size_t key = UpdateForm<Record>::index_of(&Record::id);
  SqlValue id = form.get_column(key).value.value_or(SqlValue{});
  std::string columns;
  std::string marks;
  std::vector<SqlValue> values;
  for_each_field<Record>([&](auto i, const auto& f) {
    ColumnSlot slot = form.take_column(i);
    if (slot.state == ColumnState::not_set) return;
    if (!values.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += quoted_iden(f.column);
    marks += "?";
    values.push_back(*slot.value);
  });
  Statement statement = connection.prepare("INSERT INTO " + quoted_iden(Entity<Record>::table) +
                                           " (" + columns + ") VALUES (" + marks + ")");
  for (std::size_t i = 0; i < values.size(); ++i) {
    bind_sql_value(statement, static_cast<int>(i + 1), values[i]);
  }
  statement.run();
  return detail::read_back<Record>(connection, id, "Failed to find inserted item");
}

// Writes the set slots (never the key) to the row whose key the form carries and returns the
// row as stored. Throws "None of the records are updated" when no row has the key, or
// RecordNotFound "Failed to find updated item" when the row is gone afterwards.
template <typename Record>
Record update(Connection& connection, UpdateForm<Record> form) {
  const std::size_t key = UpdateForm<Record>::index_of(&Record::id);
  SqlValue id = form.get_column(key).value.value_or(SqlValue{});
  std::string assignments;
  std::vector<SqlValue> values;
  for_each_field<Record>([&](auto i, const auto& f) {
    if (i == key) return;
    ColumnSlot slot = form.get_column(i);
    if (slot.state != ColumnState::set) return;
    if (!values.empty()) assignments += ", ";
    assignments += quoted_iden(f.column) + " = ?";
    values.push_back(*slot.value);
  });
  if (!values.empty()) {
    Statement statement =
        connection.prepare("UPDATE " + quoted_iden(Entity<Record>::table) + " SET " + assignments +
                           " WHERE " + quoted_iden(primary_key_iden()) + " = ?");
    for (std::size_t i = 0; i < values.size(); ++i) {
      bind_sql_value(statement, static_cast<int>(i + 1), values[i]);
    }
    bind_sql_value(statement, static_cast<int>(values.size() + 1), id);
    if (statement.run() == 0)
      throw Error(ErrorKind::record_not_updated, "None of the records are updated");
  }
  return detail::read_back<Record>(connection, id, "Failed to find updated item");
}

}  // namespace tamsork_db::entities
