// The renderer's side of entities: which state's render data an entity is drawn with, switched
// only to a state whose render data exists, and the release of every state's render data when the
// renderer goes away. They read the entity's layout, so they live beside it; the renderer reaches
// them through the game-object access the game installs.
#pragma once

#include <cstdint>

namespace VYK {

class Entity;

// True when the index is the entity's render state, or becomes it: an index of the global state
// table that the entity has (its own, inherited, or the default state of a single-state entity)
// and whose state and inherit records both have render data. Otherwise the render state
// (Entity::GetRenderState) stays.
bool SelectEntityRenderState(int32_t index, const Entity& entity);

// Deletes the render data of every state of every entity (and of the base record of an entity
// without states), clearing the slots; every entity's render state goes back to -1.
void ReleaseEntityRenderData();

}  // namespace VYK
