// Published values: assigned and announced only when they change, so an unchanged refresh
// redraws nothing.
#pragma once

namespace tambri {

template <typename Model, typename Value, typename Signal>
void publish(Model* model, Value& field, const Value& value, Signal changed) {
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

}  // namespace tambri
