// Published values: assigned and announced only when they change, so an unchanged refresh
// redraws nothing.
#pragma once

#include <utility>

namespace tambri {

template <typename Model, typename Value, typename Signal>
void publish(Model* model, Value& field, Value value, Signal changed) {
    if (field == value)
        return;
    field = std::move(value);
    emit(model->*changed)();
}

}  // namespace tambri
