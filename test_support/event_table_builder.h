// Tests' event tables: records held by value, with the table of pointers to
// them that the matcher, the event walk, the key path and the holds read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ir_config/ir_config.h"

struct table_builder {
  std::vector<ir_event> events;
  std::vector<ir_event *> pointers;
  ir_event_table table{};

  table_builder(std::initializer_list<ir_event> list) : events(list) {
    for (ir_event &e : events) pointers.push_back(&e);
    table.events = pointers.data();
    table.count = static_cast<int32_t>(pointers.size());
  }
};
