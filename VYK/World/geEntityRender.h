// The renderer's side of entities: which state's render data an entity is drawn with, switched
// only to a state whose render data exists, and the release of every state's render data when the
// renderer goes away. They read the entity's layout, so they live beside it; the renderer reaches
// them through the game-object access the game installs.
#pragma once

#include <cstdint>
#include <functional>

#include "VYK/World/geEntity.h"
#include "ZQ/Scene/reGameObjects.h"

namespace VYK {


// True when the index is the entity's render state, or becomes it: an index of the global state
// table that the entity has (its own, inherited, or the default state of a single-state entity)
// and whose state and inherit records both have render data. Otherwise the render state
// (Entity::GetRenderState) stays.
bool SelectEntityRenderState(int32_t index, const Entity& entity);

// Deletes the render data of every state of every entity (and of the base record of an entity
// without states), clearing the slots; every entity's render state goes back to -1.
void ReleaseEntityRenderData();

// What the renderer's state render data reads of a state: false for an index outside the state
// table or a state the entity lacks.
bool DescribeEntityState(const Entity& entity, int32_t index, ZQ::EntityStateFacts& out);
// The render data in the slot of the own record (own) or the defining record (null when the state
// is missing); the store deletes the previous occupant and takes data (false: no such state, the
// caller keeps data).
Entity::StateRenderData* GetStateRenderSlot(const Entity& entity, int32_t index, bool own);
bool SetStateRenderSlot(const Entity& entity, int32_t index, bool own, Entity::StateRenderData* data);
// Every valid state of every loaded entity, in load order.
void ForEachEntityState(const std::function<void(const Entity*, int32_t)>& visit);

}  // namespace VYK
