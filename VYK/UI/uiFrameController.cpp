// The controller base, the host hooks and the helpers every camera shares.
#include "VYK/UI/uiFrameController.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <algorithm>

#include "QAR/crPoint.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {
// Starts with every hook null, so the helpers below give neutral answers or read the session until
// SetCameraHost fills it.
CameraHost g_host;
}  // namespace

void SetCameraHost(const CameraHost& host) { g_host = host; }
const CameraHost& GetCameraHost() { return g_host; }

// The leave hook is captured before entering, so a scope that outlives a SetCameraHost call still
// leaves through the host it entered.
CameraFrameScope::CameraFrameScope() : m_leave(g_host.leaveFrame) {
    if (g_host.enterFrame) g_host.enterFrame();
}

CameraFrameScope::~CameraFrameScope() {
    if (m_leave) m_leave();
}

QAR::ErrorCat FrameController::Persist(QAR::IPersistStream* stream) {
    // The stream works on a plain bool, since it fills its argument when reading; the atomic takes
    // the result only then.
    bool locked = m_locked.load();
    QAR_CHECK(stream->Persist(locked));
    if (!stream->IsWriting()) {
        m_locked.store(locked);
        camera = nullptr;
    }
    return nullptr;
}

// The 0.1 lifts products that land just under a whole unit before the truncation: 1.5 gives 150.1,
// so 150. It is added whatever the sign, so -1.5 gives -149.9 and then -149.
int32_t MetresToUnits(float metres) { return QAR::SaturateToInt32(double(metres * 100.0f + 0.1f)); }

// Only the size is checked here. The order of the values lives in ToTransform and FromTransform,
// which must change together.
static_assert(sizeof(CameraRecord) == sizeof(ZQ::Transform), "the camera record is a transform's 13 values");

ZQ::Transform ToTransform(const CameraRecord& camera) {
    ZQ::Transform t;
    // Row i takes rotation[3i] to rotation[3i + 2], so row 2 is the forward direction
    // CameraForward reads from entries 6 to 8.
    for (int i = 0; i < 3; ++i) t.rows[i] = {camera.rotation[i * 3], camera.rotation[i * 3 + 1], camera.rotation[i * 3 + 2]};
    t.position = {camera.eye[0], camera.eye[1], camera.eye[2]};
    t.scale = camera.scale;
    return t;
}

void FromTransform(const ZQ::Transform& t, CameraRecord& camera) {
    for (int i = 0; i < 3; ++i) {
        camera.rotation[i * 3] = t.rows[i].x;
        camera.rotation[i * 3 + 1] = t.rows[i].y;
        camera.rotation[i * 3 + 2] = t.rows[i].z;
    }
    camera.eye[0] = t.position.x;
    camera.eye[1] = t.position.y;
    camera.eye[2] = t.position.z;
    camera.scale = t.scale;
}

void CameraLookAt(CameraRecord& camera, const Vec3& eye, const Vec3& target) {
    ZQ::Transform t = ToTransform(camera);
    // LookAt takes the target first and the eye second, the reverse of this function's own
    // parameters.
    t.LookAt(target, eye, Vec3{0.0f, 0.0f, 1.0f});
    FromTransform(t, camera);
}

void PlaceUnplacedCamera(CameraRecord& camera) {
    // Only x marks an unplaced camera. With a number in x, the position stays as it is.
    if (!std::isnan(camera.eye[0])) return;
    camera.eye[0] = camera.eye[1] = camera.eye[2] = 0.0f;
}

float FastInverseSqrt(float s) {
    // Halving the bits roughly halves the exponent, and the subtraction negates it, which
    // estimates 1/sqrt(s). For s = 4 the estimate is about 0.483, and the Newton step below brings
    // it to about 0.499. s must be positive; 0 gives a huge finite number, not infinity.
    const float y = std::bit_cast<float>(0x5F375A86u - (std::bit_cast<uint32_t>(s) >> 1));
    return y * (1.5f - 0.5f * s * y * y);
}

bool CameraKeyDown(int32_t virtualKey) {
    return virtualKey != 0 && g_host.input.keyState && (g_host.input.keyState(virtualKey) & 1) != 0;
}

bool CameraWindowActive() { return g_host.input.windowActive && g_host.input.windowActive(); }

uint32_t CameraMouseButtons() { return g_host.input.mouseButtons ? g_host.input.mouseButtons() : 0; }

void CameraCursorNormalized(float& x, float& y) {
    // Zeroed first, because callers such as MaxCam::Activate pass uninitialised variables and the
    // hook may be null.
    x = y = 0.0f;
    if (g_host.input.cursorNormalized) g_host.input.cursorNormalized(x, y);
}

void CameraShowCursor(bool shown) {
    if (g_host.input.showCursor) g_host.input.showCursor(shown);
}

QAR::ErrorCat PersistFloatBits(QAR::IPersistStream* stream, float& value) {
    // Copying bits avoids any numeric conversion: 1.0f travels as 0x3F800000.
    int32_t bits = std::bit_cast<int32_t>(value);
    QAR_CHECK(stream->Persist(bits));
    if (!stream->IsWriting()) value = std::bit_cast<float>(bits);
    return nullptr;
}

}  // namespace VYK

// ---- the world ----------------------------------------------------------------------------------

namespace VYK {

namespace {

const TerrainModel* SessionTerrain() {
    const GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    ITerrainModel* terrain = realm ? realm->GetTerrain() : nullptr;
    // The cast gives null when the realm's terrain is another kind of ITerrainModel, and callers
    // then treat it as no terrain.
    return terrain ? dynamic_cast<const TerrainModel*>(terrain) : nullptr;
}

}  // namespace

bool CameraMapSize(int32_t& w, int32_t& h) {
    // An installed hook has the final word, even when it answers false. Without a hook or terrain,
    // w and h keep the caller's values.
    if (g_host.world.mapSize) return g_host.world.mapSize(w, h);
    const TerrainModel* terrain = SessionTerrain();
    if (!terrain) return false;
    w = terrain->GetSizes().sizeX;
    h = terrain->GetSizes().sizeY;
    return true;
}

int32_t CameraGroundHeight(int32_t x, int32_t y, int32_t fallback) {
    if (g_host.world.groundHeight) return g_host.world.groundHeight(x, y);
    const TerrainModel* terrain = SessionTerrain();
    if (!terrain) return fallback;
    const int32_t walk = WalkableSurfaces::IsBound() ? WalkableSurfaces::GetHeight(x, y, false)
                                                     : int32_t(SampleTerrainHeight(*terrain, x, y));
    // Water wins where it stands above the ground: a walkable height of 300 under water at 450
    // gives 450.
    return std::max(walk, int32_t(SampleWaterHeight(*terrain, x, y)));
}

int32_t CameraVisibleHeight(int32_t x, int32_t y) {
    if (g_host.world.visibleHeight) return g_host.world.visibleHeight(x, y);
    const TerrainModel* terrain = SessionTerrain();
    return terrain ? int32_t(SampleTerrainHeight(*terrain, x, y)) : 0;
}

int32_t CameraGameTime() {
    if (g_host.world.gameTime) return g_host.world.gameTime();
    const GameSession* session = GetGameSession();
    // Relaxed order is enough, as the clock value is used alone and orders no other data.
    return session ? session->Time().gameTime.load(std::memory_order_relaxed) : 0;
}

int32_t CameraRealTime() {
    if (g_host.world.realTime) return g_host.world.realTime();
    const GameSession* session = GetGameSession();
    return session ? session->Time().realTime.load(std::memory_order_relaxed) : 0;
}

float CameraMapBorder() {
    const float border = float(Vars::const_GameCameraBorder.Get());
    int32_t w = 0, h = 0;
    if (!CameraMapSize(w, h)) return border;
    // With 100 units to the metre, 0.0025 of a side in units is a quarter of that side in metres:
    // a side of 4000 units (40 m) caps the border at 10 m. Two facing borders thus leave at least
    // half the map between them.
    return std::min(border, 0.0025f * float(std::min(w, h)));
}

}  // namespace VYK
