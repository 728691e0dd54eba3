// Stand-ins for the Windows Runtime classes DeviceInformation,
// BluetoothDevice and AudioPlaybackConnection, with devices and failures a
// test scripts through standin_control.h. Registered as the classes' DLL in
// the test's Wine prefix, they are reached through the real
// RoGetActivationFactory.

#define VELTO_STANDIN_BUILD
#include "standin_control.h"

#include <activation.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "velto_winrt.h"
#include "win/com_ref.h"

using velto::win::ComRef;
namespace foundation = ABI::Windows::Foundation;
namespace enumeration = ABI::Windows::Devices::Enumeration;
namespace bluetooth = ABI::Windows::Devices::Bluetooth;
namespace audio = ABI::Windows::Media::Audio;

namespace {

constexpr HRESULT e_bounds = static_cast<HRESULT>(0x8000000B);
constexpr HRESULT e_illegal_method_call = static_cast<HRESULT>(0x8000000E);
constexpr HRESULT e_illegal_state_change = static_cast<HRESULT>(0x8000000D);
constexpr HRESULT ro_e_closed = static_cast<HRESULT>(0x80000013);
constexpr HRESULT e_illegal_delegate_assignment = static_cast<HRESULT>(0x80000018);

// The flags are standin_ bits that steer one device: standin_playback puts it in the playback
// listing and lets TryCreateFromId connect to it, standin_connected sets its Bluetooth status, and
// the bits ending in _fails make single getters fail.
struct Device {
    std::wstring id;
    std::wstring name;
    int flags = 0;
};

// Unscripted, an operation completes successfully inside the call that starts it. The error is
// read only once the operation has ended with status Error.
struct OperationScript {
    int timing = standin_at_once;
    int outcome = standin_succeeds;
    HRESULT error = S_OK;
};

// Everything a test can script. The default values describe a working system with no devices, so
// assigning a fresh Script is a full reset. A failure of S_OK means that the call is not scripted
// to fail.
struct Script {
    std::vector<Device> devices;
    HRESULT failures[standin_call_count] = {};
    OperationScript operations[standin_op_count];
    bool get_at_broken = false;
    UINT32 broken_index = 0;
    HRESULT broken_code = S_OK;
    std::wstring selectors[2] = {L"standin:bluetooth", L"standin:playback"};
    audio::AudioPlaybackConnectionOpenResultStatus open_status = audio::AudioPlaybackConnectionOpenResultStatus_Success;
    HRESULT open_extended_error = S_OK;
    std::vector<std::wstring> try_create_ids;
};

// script_mutex guards script alone and is not recursive. The helpers snapshot, failure and
// operation_script lock it themselves, so calling one of them with the mutex held would deadlock.
// The counters are atomic and need no lock.
std::mutex script_mutex;
Script script;
std::atomic<LONG> counters[standin_counter_count];

// Copies the whole script under the lock, so a caller can walk the devices or create objects
// without holding script_mutex, and later scripting does not change what it sees.
Script snapshot() {
    std::lock_guard lock(script_mutex);
    return script;
}
// The index is not checked here: callers pass a standin_ call constant below standin_call_count.
HRESULT failure(int call) {
    std::lock_guard lock(script_mutex);
    return script.failures[call];
}
void count(int counter) { ++counters[counter]; }

// Windows refuses a call from a thread that is in no COM apartment, which a
// thread without one of its own is once the process's multithreaded
// apartment has ended; so does every stand-in method.
bool outside_apartment() {
    // Only CO_E_NOTINITIALIZED counts as being outside. A thread that is in the multithreaded
    // apartment implicitly gets S_OK and passes, so a worker that never called CoInitializeEx may
    // call as long as something holds that apartment.
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (CoGetApartmentType(&type, &qualifier) != CO_E_NOTINITIALIZED) return false;
    count(standin_calls_without_apartment);
    return true;
}
// Goes first in a method returning HRESULT, before any state changes, so a refused call leaves
// only its mark in standin_calls_without_apartment. AddRef and Release go without it because they
// have no HRESULT to refuse with.
#define VELTO_IN_APARTMENT() \
    if (outside_apartment()) return CO_E_NOTINITIALIZED

// The length is passed explicitly, so a null character inside the text survives. Empty text gives
// a null HSTRING with S_OK, which is how the Windows Runtime represents an empty string.
HRESULT make_string(const std::wstring& text, HSTRING* out) {
    if (!out) return E_POINTER;
    return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out);
}
// A null HSTRING reads as an empty buffer of length 0, so it needs no case of its own.
std::wstring string_of(HSTRING text) {
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
    return std::wstring(raw, length);
}

// The part CreateFromIdAsync and FromIdAsync share: counted as `counter`,
// failing as scripted for `call`, refusing an empty id; else `found` is the
// first scripted device of the id, if any.
HRESULT look_up_id(int counter, int call, HSTRING device_id, std::optional<Device>* found) {
    // Counted before anything can fail, so the counter tells how often the call was made and not
    // how often it worked.
    count(counter);
    if (HRESULT hr = failure(call); FAILED(hr)) return hr;
    const std::wstring id = string_of(device_id);
    if (id.empty()) return E_INVALIDARG;
    // The range is a member of the temporary snapshot. Binding to that member keeps the whole copy
    // alive until the loop ends.
    for (const auto& device : snapshot().devices) {
        if (device.id == id) {
            *found = device;
            break;
        }
    }
    // An unknown id is still S_OK with found left empty. The two callers differ in what they make
    // of that: CreateFromIdAsync fails its operation, FromIdAsync completes it without a device.
    return S_OK;
}

// IUnknown and IInspectable for a stand-in object implementing `I...`.
template <bool counted, class... I>
class Object : public I... {
public:
    // Factories pass false for counted. A runtime may cache them, and counting them would keep
    // standin_live_objects from coming down to 0 while that runtime is alive.
    Object() {
        if constexpr (counted) count(standin_live_objects);
    }
    virtual ~Object() {
        if constexpr (counted) --counters[standin_live_objects];
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        VELTO_IN_APARTMENT();
        // The three general interfaces are answered through the first base, so asking for IUnknown
        // gives the same pointer each time, as COM identity requires. Casting this straight to
        // IUnknown would be ambiguous for an object with several interfaces. Answering
        // IAgileObject declares that the object may be called from any apartment without
        // marshalling.
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IInspectable)) ||
            IsEqualIID(iid, __uuidof(IAgileObject))) {
            *out = static_cast<First*>(this);
        } else {
            ((IsEqualIID(iid, __uuidof(I)) && !*out ? (*out = static_cast<I*>(this), true) : false), ...);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // A reference for one that finds the object in a list it leaves in its
    // destructor: none once the last reference has gone.
    bool try_add_ref() {
        // A plain increment could raise the count from 0 to 1 while the destructor is already
        // running, and the matching Release would delete the object a second time. The loop adds
        // one only to a count it has just seen above 0; a failed exchange reloads refs and tries
        // again.
        ULONG refs = refs_.load();
        while (refs != 0) {
            if (refs_.compare_exchange_weak(refs, refs + 1)) return true;
        }
        return false;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count_out, IID** iids) override {
        VELTO_IN_APARTMENT();
        // Calls no test expects go to standin_other_calls, which StandinTest requires to be 0. The
        // parameter is named count_out because count would hide the counting function.
        count(standin_other_calls);
        if (count_out) *count_out = 0;
        if (iids) *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        if (name) *name = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        if (level) *level = BaseTrust;
        return S_OK;
    }

private:
    using First = std::tuple_element_t<0, std::tuple<I...>>;
    // Starts at 1, the reference of whoever creates the object. It must be adopted or handed out
    // as it is; a further AddRef for the creator would leak the object.
    std::atomic<ULONG> refs_{1};
};

template <class T, class... Args>
ComRef<T> make(Args&&... args) {
    // Adopts the reference the object was born with. Callers that fill an out parameter then
    // detach it, which passes that one reference on to the caller.
    return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// ---- DeviceInformation and its collection ----

class DeviceInformation final : public Object<true, enumeration::IDeviceInformation> {
public:
    explicit DeviceInformation(Device device) : device_(std::move(device)) {}
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* value) override {
        VELTO_IN_APARTMENT();
        // The flag picks the devices that fail, and the code comes from the failure scripted for
        // standin_read_error. A test sets both, as the unscripted code is S_OK.
        if (device_.flags & standin_id_fails) return failure(standin_read_error);
        return make_string(device_.id, value);
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        VELTO_IN_APARTMENT();
        if (device_.flags & standin_name_fails) return failure(standin_read_error);
        return make_string(device_.name, value);
    }

private:
    Device device_;
};

using DeviceInformationView = foundation::Collections::IVectorView<enumeration::DeviceInformation*>;

class DeviceCollection final : public Object<true, DeviceInformationView> {
public:
    // Keeps the script as it was when the listing was made, so standin_break_get_at has to come
    // before the FindAllAsync call it should affect.
    explicit DeviceCollection(std::vector<Device> devices) : devices_(std::move(devices)), script_(snapshot()) {}

    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, enumeration::IDeviceInformation** value) override {
        VELTO_IN_APARTMENT();
        count(standin_get_at_calls);
        if (!value) return E_POINTER;
        *value = nullptr;
        // Checked before the bounds, so an index past the end can be scripted too. With two
        // devices and index 2 broken, GetAt(2) gives the scripted code and GetAt(3) gives
        // e_bounds.
        if (script_.get_at_broken && index == script_.broken_index) return script_.broken_code;
        if (index >= devices_.size()) return e_bounds;
        *value = make<DeviceInformation>(devices_[index]).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* value) override {
        VELTO_IN_APARTMENT();
        // The size given is right, yet asking for it counts as an unexpected call: the tests
        // expect the list to be read through GetAt.
        count(standin_other_calls);
        *value = static_cast<UINT32>(devices_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IndexOf(enumeration::IDeviceInformation*, UINT32*, BOOLEAN*) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, enumeration::IDeviceInformation**, UINT32*) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }

private:
    std::vector<Device> devices_;
    Script script_;
};

// ---- BluetoothDevice ----

class BluetoothDevice final : public Object<true, bluetooth::IBluetoothDevice> {
public:
    explicit BluetoothDevice(Device device) : device_(std::move(device)) {}
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(bluetooth::BluetoothConnectionStatus* value) override {
        VELTO_IN_APARTMENT();
        if (device_.flags & standin_status_fails) return failure(standin_read_error);
        *value = (device_.flags & standin_connected) ? bluetooth::BluetoothConnectionStatus_Connected
                                                     : bluetooth::BluetoothConnectionStatus_Disconnected;
        return S_OK;
    }
// Defines a method with one parameter that is counted as unexpected and not implemented. Methods
// with more parameters are written out by hand. The classes further down use it as well.
#define VELTO_OTHER(name, type)                             \
    HRESULT STDMETHODCALLTYPE name(type) override {         \
        VELTO_IN_APARTMENT();                               \
        count(standin_other_calls);                         \
        return E_NOTIMPL;                                   \
    }
    VELTO_OTHER(get_DeviceId, HSTRING*)
    VELTO_OTHER(get_HostName, IInspectable**)
    VELTO_OTHER(get_Name, HSTRING*)
    VELTO_OTHER(get_ClassOfDevice, IInspectable**)
    VELTO_OTHER(get_SdpRecords, IInspectable**)
    VELTO_OTHER(get_RfcommServices, IInspectable**)

private:
    Device device_;
};

// ---- asynchronous operations ----

template <class Logical, class Result>
class Operation final : public Object<true, foundation::IAsyncOperation<Logical>, IAsyncInfo> {
    using Handler = foundation::IAsyncOperationCompletedHandler<Logical>;

public:
    // `completed` runs when the operation completes successfully.
    Operation(OperationScript how, ComRef<Result> result, std::function<void()> completed = {})
        : how_(how), result_(std::move(result)), completed_(std::move(completed)) {
        // No lock is needed, as nobody else can know the object yet. The handler for such an
        // operation runs inside put_Completed, on the caller's thread.
        if (how_.timing == standin_at_once) settle();
    }

    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        VELTO_IN_APARTMENT();
        if (!handler) return E_POINTER;
        std::unique_lock lock(mutex_);
        if (closed_) return ro_e_closed;
        if (handler_set_) return e_illegal_delegate_assignment;
        handler_set_ = true;
        // The operation has already ended, at once or in the race get_Status stages, so the
        // handler is called right here. The lock is released first because a handler may call
        // GetResults or Close, which take the same mutex.
        if (status_ != AsyncStatus::Started) {
            const AsyncStatus status = status_;
            lock.unlock();
            count(standin_handler_calls);
            handler->Invoke(this, status);
            return S_OK;
        }
        // Stored before the thread starts, so finish() finds it. With standin_never no thread
        // starts, and only Cancel can end the operation.
        handler_ = ComRef<Handler>::share(handler);
        if (how_.timing == standin_later) {
            // The thread uses this after put_Completed has returned, when the caller may already
            // have dropped the operation. The extra reference keeps it alive until finish() is
            // done, which is why live objects may take a moment to settle.
            this->AddRef();
            std::thread([this] {
                finish();
                this->Release();
            }).detach();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        *handler = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResults(Result** results) override {
        VELTO_IN_APARTMENT();
        std::lock_guard lock(mutex_);
        *results = nullptr;
        if (closed_) return ro_e_closed;
        // A failed operation gives its scripted error here. A running or cancelled one gives
        // e_illegal_method_call, and a completed one without a result gives S_OK and null.
        if (status_ == AsyncStatus::Error) return how_.error;
        if (status_ != AsyncStatus::Completed) return e_illegal_method_call;
        // Detaching a copy gives the caller a reference of its own and leaves result_ in place, so
        // results can be fetched again until Close.
        if (result_) *results = ComRef<Result>(result_).detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        VELTO_IN_APARTMENT();
        std::unique_lock lock(mutex_);
        if (closed_) return ro_e_closed;
        *status = status_;
        // The caller has already been given Started in *status. finish() then runs to its end on
        // another thread with no handler set, so the next put_Completed must notice the ended
        // operation and call the handler itself. raced_ limits this to the first query.
        if (how_.timing == standin_racing && !raced_) {
            // Answer "started", then let another thread finish the operation
            // before the caller can set its handler.
            raced_ = true;
            // finish() locks mutex_ on the other thread, so joining that thread with the lock held
            // would never return.
            lock.unlock();
            std::thread([this] { finish(); }).join();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        VELTO_IN_APARTMENT();
        std::lock_guard lock(mutex_);
        if (closed_) return ro_e_closed;
        *code = status_ == AsyncStatus::Error ? how_.error : S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        *id = 1;
        return S_OK;
    }
    // As documented: a running operation ends as cancelled and calls its
    // handler; a finished one stays as it is.
    HRESULT STDMETHODCALLTYPE Cancel() override {
        VELTO_IN_APARTMENT();
        count(standin_cancel_calls);
        ComRef<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return ro_e_closed;
            // Whichever of Cancel and finish() takes the lock first decides the final status. The
            // other one sees a status other than Started and returns, so the handler is not called
            // twice.
            if (status_ != AsyncStatus::Started) return S_OK;
            status_ = AsyncStatus::Canceled;
            handler = std::move(handler_);
        }
        // Called after the lock is released, since the handler may come back to the operation, for
        // instance to read its status.
        if (handler) {
            count(standin_handler_calls);
            handler->Invoke(this, AsyncStatus::Canceled);
        }
        return S_OK;
    }
    // Only a finished operation can be closed; it then lets go of its
    // handler and result, and answers nothing more.
    HRESULT STDMETHODCALLTYPE Close() override {
        VELTO_IN_APARTMENT();
        count(standin_close_calls);
        // Declared outside the locked block so that the references are dropped after the mutex is
        // free. Dropping the last one runs a destructor, which should not happen under the lock.
        ComRef<Handler> handler;
        ComRef<Result> result;
        {
            std::lock_guard lock(mutex_);
            // Closing twice succeeds and changes nothing, though standin_close_calls counts both
            // calls.
            if (closed_) return S_OK;
            if (status_ == AsyncStatus::Started) return e_illegal_state_change;
            closed_ = true;
            handler = std::move(handler_);
            result = std::move(result_);
        }
        return S_OK;
    }

private:
    // Moves a started operation to its scripted end. finish() calls it with mutex_ held, so
    // completed_ runs under that lock and must not call back into this operation.
    void settle() {
        if (status_ != AsyncStatus::Started) return;  // cancelled meanwhile
        switch (how_.outcome) {
        case standin_succeeds:
            status_ = AsyncStatus::Completed;
            if (completed_) completed_();
            break;
        // Completes without running completed_, so an open scripted this way reports completion
        // while the connection stays closed.
        case standin_empty_result: status_ = AsyncStatus::Completed; result_.reset(); break;
        case standin_cancelled: status_ = AsyncStatus::Canceled; break;
        default: status_ = AsyncStatus::Error; break;
        }
    }
    void finish() {
        ComRef<Handler> handler;
        AsyncStatus status;
        {
            std::lock_guard lock(mutex_);
            if (status_ != AsyncStatus::Started) return;  // cancelled meanwhile
            settle();
            status = status_;
            // Moving the handler out lets go of it once it has been called, so a finished
            // operation does not keep alive what the handler holds.
            handler = std::move(handler_);
        }
        if (handler) {
            count(standin_handler_calls);
            handler->Invoke(this, status);
        }
    }

    std::mutex mutex_;
    OperationScript how_;
    ComRef<Result> result_;
    std::function<void()> completed_;
    AsyncStatus status_ = AsyncStatus::Started;
    bool handler_set_ = false;
    bool raced_ = false;
    bool closed_ = false;
    ComRef<Handler> handler_;
};

// Operations copy their entry when they are created, so scripting affects operations started
// afterwards and not those already under way.
OperationScript operation_script(int operation) {
    std::lock_guard lock(script_mutex);
    return script.operations[operation];
}

// ---- AudioPlaybackConnection ----

class OpenResult final : public Object<true, audio::IAudioPlaybackConnectionOpenResult> {
public:
    OpenResult(audio::AudioPlaybackConnectionOpenResultStatus status, HRESULT extended_error)
        : status_(status), extended_error_(extended_error) {}
    HRESULT STDMETHODCALLTYPE get_Status(audio::AudioPlaybackConnectionOpenResultStatus* value) override {
        VELTO_IN_APARTMENT();
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExtendedError(HRESULT* value) override {
        VELTO_IN_APARTMENT();
        *value = extended_error_;
        return S_OK;
    }

private:
    audio::AudioPlaybackConnectionOpenResultStatus status_;
    HRESULT extended_error_;
};

using OpenOperation = Operation<audio::AudioPlaybackConnectionOpenResult*, audio::IAudioPlaybackConnectionOpenResult>;

// The documented state machine: Start only lets the device connect from its
// side and leaves State closed; an open that completes with Success makes
// it opened; the remote device's end (standin_close_connections) makes it
// closed again and raises StateChanged. No device connects from its side
// here.
class PlaybackConnection;
using StateHandler = foundation::ITypedEventHandler<audio::AudioPlaybackConnection*, IInspectable*>;
// Guards live_connections, whose raw pointers own nothing: a connection adds itself when
// constructed and leaves in its destructor. That destructor waits for this mutex, so a pointer
// found under the lock still points to an existing object.
std::mutex connections_mutex;
std::vector<PlaybackConnection*> live_connections;

class PlaybackConnection final : public Object<true, audio::IAudioPlaybackConnection, foundation::IClosable> {
public:
    PlaybackConnection() {
        count(standin_live_connections);
        std::lock_guard lock(connections_mutex);
        live_connections.push_back(this);
    }
    ~PlaybackConnection() override {
        {
            std::lock_guard lock(connections_mutex);
            std::erase(live_connections, this);
        }
        --counters[standin_live_connections];
        // The last release closes an open connection without raising StateChanged. Only the
        // counter goes down.
        if (opened_) --counters[standin_open_connections];
        std::lock_guard lock(handlers_mutex_);
        counters[standin_state_handlers] -= static_cast<LONG>(handlers_.size());
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        VELTO_IN_APARTMENT();
        count(standin_start_calls);
        if (HRESULT hr = failure(standin_start); FAILED(hr)) return hr;
        // Stays set after the connection closes, so it can be opened again without another Start.
        started_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(audio::AudioPlaybackConnectionState* value) override {
        VELTO_IN_APARTMENT();
        *value = opened_ ? audio::AudioPlaybackConnectionState_Opened : audio::AudioPlaybackConnectionState_Closed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenAsync(foundation::IAsyncOperation<audio::AudioPlaybackConnectionOpenResult*>** operation) override {
        VELTO_IN_APARTMENT();
        count(standin_open_calls);
        if (!operation) return E_POINTER;
        *operation = nullptr;
        if (HRESULT hr = failure(standin_open); FAILED(hr)) return hr;
        // Documented order: Start (or StartAsync) first.
        if (!started_) return e_illegal_method_call;
        const Script now = snapshot();
        const bool success = now.open_status == audio::AudioPlaybackConnectionOpenResultStatus_Success;
        // The operation's callback holds this reference for as long as the operation exists, so a
        // connection released during an open lives on until that operation is gone too.
        ComRef<PlaybackConnection> self = ComRef<PlaybackConnection>::share(this);
        *operation = make<OpenOperation>(operation_script(standin_op_open),
                                         make<OpenResult>(now.open_status, now.open_extended_error),
                                         [self, success] {
                                             // The exchange makes opening happen once: a second
                                             // successful open of an opened connection neither
                                             // counts it again nor raises StateChanged. With
                                             // standin_at_once this runs before OpenAsync returns.
                                             if (success && !self->opened_.exchange(true)) {
                                                 count(standin_open_connections);
                                                 self->raise_state_changed();
                                             }
                                         })
                         .detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(StateHandler* handler, EventRegistrationToken* token) override {
        VELTO_IN_APARTMENT();
        if (!handler || !token) return E_POINTER;
        std::lock_guard lock(handlers_mutex_);
        // Tokens begin at 1 and are not reused within a connection, so removing an old token
        // cannot take out a newer handler.
        token->value = ++last_token_;
        handlers_.emplace_back(token->value, ComRef<StateHandler>::share(handler));
        count(standin_state_handlers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        VELTO_IN_APARTMENT();
        std::lock_guard lock(handlers_mutex_);
        // An unknown token removes nothing and still gives S_OK. The counter falls by the number
        // actually removed, so a repeated removal cannot push it too low.
        const auto removed = std::erase_if(handlers_, [&](const auto& h) { return h.first == token.value; });
        counters[standin_state_handlers] -= static_cast<LONG>(removed);
        return S_OK;
    }
    VELTO_OTHER(StartAsync, IInspectable**)
    VELTO_OTHER(get_DeviceId, HSTRING*)
    VELTO_OTHER(Open, IInspectable**)

    // The remote end closed an opened connection. True when it was open.
    bool close_from_remote() {
        // The exchange lets only one of two competing closes see true, so the counter drops once
        // and StateChanged is raised once. A connection that was never opened gives false.
        if (!opened_.exchange(false)) return false;
        --counters[standin_open_connections];
        raise_state_changed();
        return true;
    }

    // Ends the connection: an opened one is closed.
    HRESULT STDMETHODCALLTYPE Close() override {
        VELTO_IN_APARTMENT();
        count(standin_connection_close_calls);
        if (opened_.exchange(false)) {
            --counters[standin_open_connections];
            raise_state_changed();
        }
        return S_OK;
    }

private:
    void raise_state_changed() {
        // Works on a copy that holds its own references, so a handler may add or remove handlers
        // without deadlocking on handlers_mutex_. One removed while this runs may still be called
        // this time.
        std::vector<ComRef<StateHandler>> handlers;
        {
            std::lock_guard lock(handlers_mutex_);
            for (const auto& h : handlers_) handlers.push_back(h.second);
        }
        for (const auto& handler : handlers) {
            count(standin_state_changes);
            handler->Invoke(static_cast<audio::IAudioPlaybackConnection*>(this), nullptr);
        }
    }

    std::atomic<bool> started_{false};
    std::atomic<bool> opened_{false};
    std::mutex handlers_mutex_;
    std::vector<std::pair<INT64, ComRef<StateHandler>>> handlers_;
    INT64 last_token_ = 0;
};

// ---- class factories ----

class DeviceInformationFactory final
    : public Object<false, IActivationFactory, enumeration::IDeviceInformationStatics> {
public:
    VELTO_OTHER(ActivateInstance, IInspectable**)

    HRESULT STDMETHODCALLTYPE CreateFromIdAsync(
        HSTRING device_id, foundation::IAsyncOperation<enumeration::DeviceInformation*>** operation) override {
        VELTO_IN_APARTMENT();
        std::optional<Device> device;
        if (HRESULT hr = look_up_id(standin_create_from_id_calls, standin_create_from_id, device_id, &device);
            FAILED(hr)) {
            return hr;
        }
        ComRef<enumeration::IDeviceInformation> found;
        if (device) found = make<DeviceInformation>(*device);
        OperationScript how = operation_script(standin_op_create_from_id);
        // Replaces only a scripted success: an unknown id then fails with ERROR_NOT_FOUND, while a
        // scripted failure, cancellation or empty result stays as the test set it. how is a copy,
        // so the script is unchanged.
        if (!found && how.outcome == standin_succeeds) {
            how.outcome = standin_fails;
            how.error = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        *operation = make<Operation<enumeration::DeviceInformation*, enumeration::IDeviceInformation>>(how, found).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateFromIdAsyncAdditionalProperties(HSTRING, IInspectable*, IInspectable**) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }
    VELTO_OTHER(FindAllAsync, IInspectable**)
    HRESULT STDMETHODCALLTYPE FindAllAsyncDeviceClass(INT32, IInspectable**) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilter(
        HSTRING filter, foundation::IAsyncOperation<enumeration::DeviceInformationCollection*>** operation) override {
        VELTO_IN_APARTMENT();
        count(standin_find_all_calls);
        if (HRESULT hr = failure(standin_find_all); FAILED(hr)) return hr;
        const Script now = snapshot();
        const std::wstring selector = string_of(filter);
        std::vector<Device> listed;
        for (const auto& device : now.devices) {
            // The first selector lists each device, the second only those with standin_playback.
            // With "p" connected and "t" without flags, "standin:bluetooth" lists both and
            // "standin:playback" lists none. Another selector gives an empty listing, not an
            // error.
            if (selector == now.selectors[0] || (selector == now.selectors[1] && (device.flags & standin_playback))) {
                listed.push_back(device);
            }
        }
        ComRef<DeviceInformationView> view = make<DeviceCollection>(std::move(listed));
        *operation = make<Operation<enumeration::DeviceInformationCollection*, DeviceInformationView>>(
                         operation_script(standin_op_find_all), view)
                         .detach();
        return S_OK;
    }
};

class BluetoothDeviceFactory final : public Object<false, IActivationFactory, bluetooth::IBluetoothDeviceStatics> {
public:
    VELTO_OTHER(ActivateInstance, IInspectable**)

    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING device_id,
                                          foundation::IAsyncOperation<bluetooth::BluetoothDevice*>** operation) override {
        VELTO_IN_APARTMENT();
        std::optional<Device> device;
        if (HRESULT hr = look_up_id(standin_from_id_calls, standin_from_id, device_id, &device); FAILED(hr)) return hr;
        ComRef<bluetooth::IBluetoothDevice> found;
        if (device) found = make<BluetoothDevice>(*device);
        // An unknown id completes with no device, as the system does.
        *operation = make<Operation<bluetooth::BluetoothDevice*, bluetooth::IBluetoothDevice>>(
                         operation_script(standin_op_from_id), found)
                         .detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FromHostNameAsync(IInspectable*, IInspectable**) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FromBluetoothAddressAsync(UINT64, IInspectable**) override {
        VELTO_IN_APARTMENT();
        count(standin_other_calls);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override {
        VELTO_IN_APARTMENT();
        if (HRESULT hr = failure(standin_bluetooth_selector); FAILED(hr)) return hr;
        // Reads the selector from the script at each call, so FindAllAsync recognises a text
        // changed by standin_set_selector as well.
        return make_string(snapshot().selectors[0], selector);
    }
};

class PlaybackConnectionFactory final
    : public Object<false, IActivationFactory, audio::IAudioPlaybackConnectionStatics> {
public:
    VELTO_OTHER(ActivateInstance, IInspectable**)

    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override {
        VELTO_IN_APARTMENT();
        if (HRESULT hr = failure(standin_playback_selector); FAILED(hr)) return hr;
        return make_string(snapshot().selectors[1], selector);
    }
    HRESULT STDMETHODCALLTYPE TryCreateFromId(HSTRING id, audio::IAudioPlaybackConnection** connection) override {
        VELTO_IN_APARTMENT();
        count(standin_try_create_calls);
        const std::wstring wanted = string_of(id);
        {
            // Locked only for the push, as failure() and snapshot() below take the same mutex. The
            // id is recorded before a scripted failure can return, so failed attempts appear in
            // the list too.
            std::lock_guard lock(script_mutex);
            script.try_create_ids.push_back(wanted);
        }
        *connection = nullptr;
        if (HRESULT hr = failure(standin_try_create); FAILED(hr)) return hr;
        for (const auto& device : snapshot().devices) {
            // An unknown id, or a device without standin_playback, leaves the connection null with
            // S_OK. Each successful call makes a new connection, even for an id that already has
            // one.
            if (device.id == wanted && (device.flags & standin_playback)) {
                *connection = make<PlaybackConnection>().detach();
                break;
            }
        }
        return S_OK;
    }
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    // A scripted activation failure comes before the apartment check and does not raise
    // standin_activations, which counts only factories handed out.
    if (HRESULT hr = failure(standin_activation); FAILED(hr)) return hr;
    // Windows refuses activation on a thread without a COM apartment (Wine
    // does not check): so do the stand-ins.
    VELTO_IN_APARTMENT();
    const std::wstring name = string_of(class_id);
    IActivationFactory* made = nullptr;
    if (name == L"Windows.Devices.Enumeration.DeviceInformation") made = new DeviceInformationFactory();
    else if (name == L"Windows.Devices.Bluetooth.BluetoothDevice") made = new BluetoothDeviceFactory();
    else if (name == L"Windows.Media.Audio.AudioPlaybackConnection") made = new PlaybackConnectionFactory();
    if (!made) return CLASS_E_CLASSNOTAVAILABLE;
    count(standin_activations);
    *factory = made;
    return S_OK;
}

// S_FALSE asks COM to keep the DLL loaded. The script and counters live in it, and operations
// scripted as standin_later finish on detached threads that run its code.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

// Counts of live objects go to zero as well, so the objects of an earlier test must be gone by
// now: their destructors would take the counters below zero. live_connections is left alone, as
// its entries remove themselves.
VELTO_STANDIN_API void standin_reset() {
    std::lock_guard lock(script_mutex);
    script = Script{};
    for (auto& c : counters) c = 0;
}

VELTO_STANDIN_API void standin_add_device(const wchar_t* id, UINT32 id_length, const wchar_t* name,
                                          UINT32 name_length, int flags) {
    std::lock_guard lock(script_mutex);
    script.devices.push_back(Device{std::wstring(id, id_length), std::wstring(name, name_length), flags});
}

VELTO_STANDIN_API void standin_fail(int call, HRESULT code) {
    std::lock_guard lock(script_mutex);
    // A call number out of range is ignored. Passing S_OK lifts a failure set earlier.
    if (call >= 0 && call < standin_call_count) script.failures[call] = code;
}

VELTO_STANDIN_API void standin_set_operation(int operation, int timing, int outcome, HRESULT error) {
    std::lock_guard lock(script_mutex);
    if (operation >= 0 && operation < standin_op_count) script.operations[operation] = {timing, outcome, error};
}

VELTO_STANDIN_API void standin_set_open_status(int status, HRESULT extended_error) {
    // Read when OpenAsync is called, so it has to be set before the open starts. The operation
    // itself still completes; the status here is what its result reports.
    std::lock_guard lock(script_mutex);
    script.open_status = static_cast<audio::AudioPlaybackConnectionOpenResultStatus>(status);
    script.open_extended_error = extended_error;
}

VELTO_STANDIN_API void standin_break_get_at(UINT32 index, HRESULT code) {
    std::lock_guard lock(script_mutex);
    script.get_at_broken = true;
    script.broken_index = index;
    script.broken_code = code;
}

VELTO_STANDIN_API void standin_set_selector(int which, const wchar_t* text, UINT32 length) {
    std::lock_guard lock(script_mutex);
    if (which == 0 || which == 1) script.selectors[which] = std::wstring(text, length);
}

VELTO_STANDIN_API LONG standin_counter(int counter) {
    // An unknown counter gives -1, so it cannot pass for a count of 0.
    return counter >= 0 && counter < standin_counter_count ? counters[counter].load() : -1;
}

VELTO_STANDIN_API int standin_close_connections() {
    std::vector<ComRef<PlaybackConnection>> held;
    {
        std::lock_guard lock(connections_mutex);
        for (PlaybackConnection* c : live_connections) {
            // A connection whose last reference has just gone may still be in the list, waiting in
            // its destructor for connections_mutex. try_add_ref refuses it; the others are kept
            // alive by held.
            if (c->try_add_ref()) held.push_back(ComRef<PlaybackConnection>::adopt(c));
        }
    }
    int closed = 0;
    // Windows raises the event on a thread of its own.
    std::thread([&] {
        // Runs with connections_mutex released, because a handler may drop or create connections,
        // and both take that mutex. Only connections that were open are counted; joining the
        // thread makes the total ready to return.
        for (const auto& c : held) closed += c->close_from_remote() ? 1 : 0;
    }).join();
    return closed;
}

VELTO_STANDIN_API int standin_try_create_id(UINT32 index, wchar_t* buffer, UINT32 capacity) {
    std::lock_guard lock(script_mutex);
    if (index >= script.try_create_ids.size()) return -1;
    const std::wstring& id = script.try_create_ids[index];
    const UINT32 copied = std::min<UINT32>(capacity, static_cast<UINT32>(id.size()));
    std::copy_n(id.data(), copied, buffer);
    // Gives the full length even when less was copied. A caller can ask with capacity 0 and a null
    // buffer, allocate, and ask again: for "x" both calls return 1 and the second copies one
    // character. The -1 past the last id ends the listing.
    return static_cast<int>(id.size());
}
