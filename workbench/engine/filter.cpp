/*
 * Each field that is set must equal the line's value; id and type are compared against the parsed
 * record, so a line without a record fails them.
 */
#include "workbench/engine/filter.h"

namespace protolab::workbench {

bool Filter::Matches(const Event& line) const {
  if (party && line.party != *party) return false;
  if (direction && line.direction != *direction) return false;
  if (id && (!line.record || line.record->ID != *id)) return false;
  if (type && (!line.record || line.record->Type != *type)) return false;
  return true;
}

}  // namespace protolab::workbench
