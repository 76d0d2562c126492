// The renderer's announcements and its device and service descriptions.
#include <vector>

#include "foundation/BVSettings.h"
#include "services/CDlnaRend.h"

namespace {
constexpr const char* kServer = "Windows/10 UPnP/1.0 olvarVideo/1.0";
// Settings key of the product's web address shown in the description.
constexpr const char* kProductUrlKey = "product_url";

// One argument of an action. The state variable it names has to stand in the variable list of the
// same service, spelled alike: BuildScpd copies both texts and does not check the link.
struct ScpdArg
{
    const char* szName;
    const char* szVar;
};
// An action with its arguments. The direction is not stored with an argument; it follows from
// which of the two lists holds it, and list order is document order.
struct ScpdAction
{
    const char* szName;
    std::vector<ScpdArg> in;
    std::vector<ScpdArg> out;
};
// A state variable of a service. It is filled by position, here and in Str and Typed, so a field
// added or moved in the middle shifts the values in each of these initialisers.
struct ScpdVar
{
    const char* szName;
    const char* szType;
    bool bEvents;
    // Null leaves the defaultValue element out.
    const char* szDefault;
    std::vector<const char*> allowed;
    const char* szMin;  // range, when set
    // Has to be set whenever szMin is: BuildScpd tests szMin alone and then appends this pointer,
    // and appending null to a string is undefined.
    const char* szMax;
    const char* szStep;
};

// Four spaces per level, so level 3 gives 12. The level must not be negative, as the cast to
// size_t would turn it into a huge count.
std::string Indent(int level)
{
    return std::string(size_t(level) * 4, ' ');
}

// Renders the two tables as a service description with plain LF line ends; the callers pass the
// result through LfToCrLf. Names and values go in unescaped, so the tables may hold only text that
// is valid XML content.
std::string BuildScpd(const std::vector<ScpdAction>& actions, const std::vector<ScpdVar>& vars)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n" +
                    Indent(1) + "<specVersion>\n" + Indent(2) + "<major>1</major>\n" + Indent(2) +
                    "<minor>0</minor>\n" + Indent(1) + "</specVersion>\n" + Indent(1) + "<actionList>\n";
    for (const ScpdAction& a : actions) {
        x += Indent(2) + "<action>\n" + Indent(3) + "<name>" + a.szName + "</name>\n";
        // The list element is written when either direction has an entry; an action with neither
        // gets just its name, not an empty list.
        if (!a.in.empty() || !a.out.empty()) {
            x += Indent(3) + "<argumentList>\n";
            // Appends to x by reference, so the order of the two calls below is the order in the
            // document: UPnP wants the in arguments ahead of the out arguments.
            auto args = [&x](const std::vector<ScpdArg>& list, const char* dir) {
                for (const ScpdArg& g : list)
                    x += Indent(4) + "<argument>\n" + Indent(5) + "<name>" + g.szName + "</name>\n" + Indent(5) +
                         "<direction>" + dir + "</direction>\n" + Indent(5) + "<relatedStateVariable>" + g.szVar +
                         "</relatedStateVariable>\n" + Indent(4) + "</argument>\n";
            };
            args(a.in, "in");
            args(a.out, "out");
            x += Indent(3) + "</argumentList>\n";
        }
        x += Indent(2) + "</action>\n";
    }
    x += Indent(1) + "</actionList>\n" + Indent(1) + "<serviceStateTable>\n";
    for (const ScpdVar& v : vars) {
        x += Indent(2) + "<stateVariable sendEvents=\"" + (v.bEvents ? "yes" : "no") + "\">\n";
        x += Indent(3) + "<name>" + v.szName + "</name>\n";
        x += Indent(3) + "<dataType>" + v.szType + "</dataType>\n";
        if (v.szDefault)
            x += Indent(3) + "<defaultValue>" + v.szDefault + "</defaultValue>\n";
        if (!v.allowed.empty()) {
            x += Indent(3) + "<allowedValueList>\n";
            for (const char* a : v.allowed)
                x += Indent(4) + "<allowedValue>" + a + "</allowedValue>\n";
            x += Indent(3) + "</allowedValueList>\n";
        }
        // The minimum alone decides whether there is a range; the step is optional within it.
        if (v.szMin) {
            x += Indent(3) + "<allowedValueRange>\n" + Indent(4) + "<minimum>" + v.szMin + "</minimum>\n" +
                 Indent(4) + "<maximum>" + v.szMax + "</maximum>\n";
            if (v.szStep)
                x += Indent(4) + "<step>" + v.szStep + "</step>\n";
            x += Indent(3) + "</allowedValueRange>\n";
        }
        x += Indent(2) + "</stateVariable>\n";
    }
    x += Indent(1) + "</serviceStateTable>\n</scpd>\n";
    return x;
}

// A string variable without events or range. A default comes after the allowed list, so one
// without a list needs an explicit {} before it.
ScpdVar Str(const char* name, std::vector<const char*> allowed = {}, const char* def = nullptr)
{
    return ScpdVar{name, "string", false, def, std::move(allowed), nullptr, nullptr, nullptr};
}
// A variable of another type, without default or allowed values. "0", "65535", "1" gives a range
// with a step, "0", "65535" a range without one, and no bounds at all, as for Mute, no range
// element.
ScpdVar Typed(const char* name, const char* type, const char* min = nullptr, const char* max = nullptr,
              const char* step = nullptr)
{
    return ScpdVar{name, type, false, nullptr, {}, min, max, step};
}
// A string variable whose changes are announced to subscribers: sendEvents becomes "yes".
ScpdVar Evented(const char* name)
{
    ScpdVar v = Str(name);
    v.bEvents = true;
    return v;
}

// Shared first argument of the AVTransport and RenderingControl actions. A service that uses it
// must also declare A_ARG_TYPE_InstanceID among its variables, and likewise A_ARG_TYPE_Channel for
// kChannel.
const ScpdArg kInstance{"InstanceID", "A_ARG_TYPE_InstanceID"};
const ScpdArg kChannel{"Channel", "A_ARG_TYPE_Channel"};
}  // namespace

// Rebuilds all the texts the renderer hands out. m_strHostAddr and m_strUdn must be set before the
// call, because the announcements and the description embed them; after a change of either the
// texts are stale until this runs again. The three service descriptions depend on neither.
void CDlnaRend::BuildDocuments()
{
    BuildNotify();
    BuildDescription();
    m_strAVTransportScpd = BuildAVTransportScpd();
    m_strRenderingControlScpd = BuildRenderingControlScpd();
    m_strConnectionManagerScpd = BuildConnectionManagerScpd();
}

// Prepares six ssdp:alive messages, one for the root device, one for the bare UUID, one for the
// device type and one for each of the three services. They are written with LF and converted at
// the end, since SSDP headers end in CRLF.
void CDlnaRend::BuildNotify()
{
    // The part common to all six messages; only USN and NT differ. The host address goes into
    // LOCATION as it stands, with no port added here. The max-age lets a control point drop the
    // device 66 seconds after the last announcement it heard.
    std::string head = std::string("NOTIFY * HTTP/1.1\n") + "HOST: 239.255.255.250:1900\n" + "NTS: ssdp:alive\n" +
                      "LOCATION: http://" + m_strHostAddr + "/description.xml\n" + "EXT: \n" + "SERVER: " + kServer +
                      "\n" + "CACHE-CONTROL: max-age=66\n";
    const std::string uuid = "uuid:" + m_strUdn;
    // The suffix follows the UUID in USN, while nt is the whole NT value. For the first entry USN
    // ends in "::upnp:rootdevice" and NT is "upnp:rootdevice"; for the second, with its empty
    // suffix, both headers are the plain "uuid:" text.
    const struct
    {
        std::string suffix;
        std::string nt;
    } kTypes[6] = {
        {"::upnp:rootdevice", "upnp:rootdevice"},
        {"", uuid},
        {"::urn:schemas-upnp-org:device:MediaRenderer:1", "urn:schemas-upnp-org:device:MediaRenderer:1"},
        {"::urn:schemas-upnp-org:service:AVTransport:1", "urn:schemas-upnp-org:service:AVTransport:1"},
        {"::urn:schemas-upnp-org:service:ConnectionManager:1", "urn:schemas-upnp-org:service:ConnectionManager:1"},
        {"::urn:schemas-upnp-org:service:RenderingControl:1", "urn:schemas-upnp-org:service:RenderingControl:1"},
    };
    // Head and messages change under one lock, so a reader that holds m_mtxNotify cannot meet a
    // mix of old and new addresses.
    std::lock_guard<std::mutex> lock(m_mtxNotify);
    m_strNotifyHead = head;
    // The double line feed after NT gives the blank line that ends the header block; without it a
    // receiver would see an unfinished message.
    for (int i = 0; i < 6; ++i)
        m_strNotify[i] =
            LfToCrLf(head + "USN: " + uuid + kTypes[i].suffix + "\n" + "NT: " + kTypes[i].nt + "\n\n");
}

// Writes the device description that LOCATION in the announcements points to. Identity and service
// types must agree with those in BuildNotify, or a control point cannot match the two.
void CDlnaRend::BuildDescription()
{
    // Without a host the fixed name is used. The text stays unescaped here and is escaped together
    // with its "-Mac" ending below.
    std::string name = m_pHost ? m_pHost->GetText("bvtxt_olvarvideo") : std::string("olvarVideo");
    // Escaped once because two elements use it. With an empty setting both URL elements are still
    // written, just without content.
    std::string web = XmlEscape(GetSetting(kProductUrlKey, ""));
    // Puts the value in as it is. Text from settings or the host has to pass XmlEscape first: a
    // bare & in the name would make the whole document unreadable to an XML parser.
    auto el = [](int level, const std::string& tag, const std::string& value) {
        return Indent(level) + "<" + tag + ">" + value + "</" + tag + ">\n";
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n";
    x += Indent(1) + "<specVersion>\n" + el(2, "major", "1") + el(2, "minor", "0") + Indent(1) + "</specVersion>\n";
    x += Indent(1) + "<device>\n";
    x += el(2, "deviceType", "urn:schemas-upnp-org:device:MediaRenderer:1");
    x += el(2, "UDN", "uuid:" + m_strUdn);
    x += el(2, "friendlyName", XmlEscape(name + "-Mac"));
    x += el(2, "manufacturer", "olvarVideo");
    x += el(2, "manufacturerURL", web);
    x += el(2, "modelDescription", "AVTransport Media Renderer");
    x += el(2, "modelName", "olvarVideo");
    x += el(2, "modelNumber", "1.1");
    x += el(2, "modelURL", web);
    x += el(2, "serialNumber", "1024");
    x += Indent(2) + "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMR-1.50</dlna:X_DLNADOC>\n";
    x += Indent(2) + "<serviceList>\n";
    // The service name is the base of its type, its id and its three URLs. The URLs are relative,
    // so a control point resolves them against the description's own address: beside
    // /description.xml, AVTransport gets /AVTransport/action, /AVTransport/event and
    // /dlna/AVTransport.xml. The HTTP routes have to use the same paths.
    for (const char* svc : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
        std::string s = svc;
        x += Indent(3) + "<service>\n";
        x += el(4, "serviceType", "urn:schemas-upnp-org:service:" + s + ":1");
        x += el(4, "serviceId", "urn:upnp-org:serviceId:" + s);
        x += el(4, "controlURL", s + "/action");
        x += el(4, "eventSubURL", s + "/event");
        x += el(4, "SCPDURL", "dlna/" + s + ".xml");
        x += Indent(3) + "</service>\n";
    }
    x += Indent(2) + "</serviceList>\n" + Indent(1) + "</device>\n</root>\n";
    m_strDescription = LfToCrLf(x);
}

// Describes the playback service. A new action needs its row here and, for each argument, a
// variable in the second table.
std::string CDlnaRend::BuildAVTransportScpd()
{
    const std::vector<const char*> kMedia = {"NONE", "UNKNOWN", "CD-DA", "HDD", "NETWORK"};
    // The recording variables allow this one value, which tells a control point that there is no
    // recording.
    const std::vector<const char*> kNotImpl = {"NOT_IMPLEMENTED"};
    // Each row is name, in arguments, out arguments. Actions that only change something, such as
    // Play or Seek, end in an empty out list.
    std::vector<ScpdAction> actions = {
        {"GetCurrentTransportActions", {kInstance}, {{"Actions", "CurrentTransportActions"}}},
        {"GetDeviceCapabilities",
         {kInstance},
         {{"PlayMedia", "PossiblePlaybackStorageMedia"},
          {"RecMedia", "PossibleRecordStorageMedia"},
          {"RecQualityModes", "PossibleRecordQualityModes"}}},
        {"GetMediaInfo",
         {kInstance},
         {{"NrTracks", "NumberOfTracks"},
          {"MediaDuration", "CurrentMediaDuration"},
          {"CurrentURI", "AVTransportURI"},
          {"CurrentURIMetaData", "AVTransportURIMetaData"},
          {"NextURI", "NextAVTransportURI"},
          {"NextURIMetaData", "NextAVTransportURIMetaData"},
          {"PlayMedium", "PlaybackStorageMedium"},
          {"RecordMedium", "RecordStorageMedium"},
          {"WriteStatus", "RecordMediumWriteStatus"}}},
        {"GetPositionInfo",
         {kInstance},
         {{"Track", "CurrentTrack"},
          {"TrackDuration", "CurrentTrackDuration"},
          {"TrackMetaData", "CurrentTrackMetaData"},
          {"TrackURI", "CurrentTrackURI"},
          {"RelTime", "RelativeTimePosition"},
          {"AbsTime", "AbsoluteTimePosition"},
          {"RelCount", "RelativeCounterPosition"},
          {"AbsCount", "AbsoluteCounterPosition"}}},
        {"GetTransportInfo",
         {kInstance},
         {{"CurrentTransportState", "TransportState"},
          {"CurrentTransportStatus", "TransportStatus"},
          {"CurrentSpeed", "TransportPlaySpeed"}}},
        {"GetTransportSettings",
         {kInstance},
         {{"PlayMode", "CurrentPlayMode"}, {"RecQualityMode", "CurrentRecordQualityMode"}}},
        {"Next", {kInstance}, {}},
        {"Pause", {kInstance}, {}},
        {"Play", {kInstance, {"Speed", "TransportPlaySpeed"}}, {}},
        {"Previous", {kInstance}, {}},
        {"Seek", {kInstance, {"Unit", "A_ARG_TYPE_SeekMode"}, {"Target", "A_ARG_TYPE_SeekTarget"}}, {}},
        {"SetAVTransportURI",
         {kInstance, {"CurrentURI", "AVTransportURI"}, {"CurrentURIMetaData", "AVTransportURIMetaData"}},
         {}},
        {"SetPlayMode", {kInstance, {"NewPlayMode", "CurrentPlayMode"}}, {}},
        {"Stop", {kInstance}, {}},
    };
    // LastChange is the one evented variable here; in UPnP AV, changes of the others travel inside
    // it. The NextAVTransport variables are needed because GetMediaInfo returns them.
    std::vector<ScpdVar> vars = {
        Str("CurrentPlayMode", {"NORMAL", "REPEAT_ONE", "REPEAT_ALL", "SHUFFLE", "SHUFFLE_NOREPEAT"}, "NORMAL"),
        Str("RecordStorageMedium", kNotImpl),
        Evented("LastChange"),
        Str("RelativeTimePosition"),
        Str("CurrentTrackTitle"),
        ScpdVar{"DisplayCurrentSubtitle", "boolean", false, "1", {}, nullptr, nullptr, nullptr},
        Str("CurrentTrackURI"),
        Str("CurrentTrackDuration"),
        Str("CurrentRecordQualityMode", kNotImpl),
        Str("CurrentMediaDuration"),
        Typed("AbsoluteCounterPosition", "i4"),
        Typed("RelativeCounterPosition", "i4"),
        Typed("A_ARG_TYPE_InstanceID", "ui4"),
        Str("AVTransportURI"),
        Str("TransportState", {"STOPPED", "PAUSED_PLAYBACK", "PLAYING", "TRANSITIONING", "NO_MEDIA_PRESENT"}),
        Str("CurrentTrackMetaData"),
        Str("NextAVTransportURI"),
        Str("PossibleRecordQualityModes", kNotImpl),
        Typed("CurrentTrack", "ui4", "0", "65535", "1"),
        Str("AbsoluteTimePosition"),
        Str("NextAVTransportURIMetaData"),
        Str("PlaybackStorageMedium", kMedia),
        Str("CurrentTransportActions"),
        Str("RecordMediumWriteStatus", kNotImpl),
        Str("PossiblePlaybackStorageMedia", kMedia),
        Str("AVTransportURIMetaData"),
        Typed("NumberOfTracks", "ui4", "0", "65535"),
        Str("A_ARG_TYPE_SeekMode", {"REL_TIME", "TRACK_NR"}),
        Str("A_ARG_TYPE_SeekTarget"),
        Str("PossibleRecordStorageMedia", kNotImpl),
        Str("TransportStatus", {"OK", "ERROR_OCCURRED"}),
        Str("TransportPlaySpeed", {"0.5", "0.75", "1", "1.25", "1.5", "2"}),
    };
    return LfToCrLf(BuildScpd(actions, vars));
}

// Describes volume and mute control for the single channel Master.
std::string CDlnaRend::BuildRenderingControlScpd()
{
    std::vector<ScpdAction> actions = {
        {"GetMute", {kInstance, kChannel}, {{"CurrentMute", "Mute"}}},
        {"GetVolume", {kInstance, kChannel}, {{"CurrentVolume", "Volume"}}},
        {"GetVolumeDB", {kInstance, kChannel}, {{"CurrentVolume", "VolumeDB"}}},
        {"GetVolumeDBRange", {kInstance, kChannel}, {{"MinValue", "VolumeDB"}, {"MaxValue", "VolumeDB"}}},
        {"ListPresets", {kInstance}, {{"CurrentPresetNameList", "PresetNameList"}}},
        {"SelectPreset", {kInstance, {"PresetName", "A_ARG_TYPE_PresetName"}}, {}},
        {"SetMute", {kInstance, kChannel, {"DesiredMute", "Mute"}}, {}},
        {"SetVolume", {kInstance, kChannel, {"DesiredVolume", "Volume"}}, {}},
    };
    // Volume is offered as whole numbers from 0 to 100, so a control point draws its slider on
    // that scale. Both results of GetVolumeDBRange refer to VolumeDB and share its one range.
    std::vector<ScpdVar> vars = {
        Evented("LastChange"),
        Str("A_ARG_TYPE_Channel", {"Master"}),
        Typed("A_ARG_TYPE_InstanceID", "ui4"),
        Typed("Volume", "ui2", "0", "100", "1"),
        Typed("Mute", "boolean"),
        Str("PresetNameList", {"FactoryDefaults"}),
        Str("A_ARG_TYPE_PresetName", {"FactoryDefaults"}),
        Typed("VolumeDB", "i2", "-32767", "32767"),
    };
    return LfToCrLf(BuildScpd(actions, vars));
}

// Describes the connection service. Its actions take no InstanceID: one is keyed by ConnectionID,
// and the other two have an empty in list and only return values.
std::string CDlnaRend::BuildConnectionManagerScpd()
{
    std::vector<ScpdAction> actions = {
        {"GetCurrentConnectionInfo",
         {{"ConnectionID", "A_ARG_TYPE_ConnectionID"}},
         {{"RcsID", "A_ARG_TYPE_RcsID"},
          {"AVTransportID", "A_ARG_TYPE_AVTransportID"},
          {"ProtocolInfo", "A_ARG_TYPE_ProtocolInfo"},
          {"PeerConnectionManager", "A_ARG_TYPE_ConnectionManager"},
          {"PeerConnectionID", "A_ARG_TYPE_ConnectionID"},
          {"Direction", "A_ARG_TYPE_Direction"},
          {"Status", "A_ARG_TYPE_ConnectionStatus"}}},
        {"GetProtocolInfo", {}, {{"Source", "SourceProtocolInfo"}, {"Sink", "SinkProtocolInfo"}}},
        {"GetCurrentConnectionIDs", {}, {{"ConnectionIDs", "CurrentConnectionIDs"}}},
    };
    // There is no LastChange in this service; the two protocol lists and the connection ids are
    // evented one by one.
    std::vector<ScpdVar> vars = {
        Str("A_ARG_TYPE_ProtocolInfo"),
        Str("A_ARG_TYPE_ConnectionStatus",
            {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"}),
        Typed("A_ARG_TYPE_AVTransportID", "i4"),
        Typed("A_ARG_TYPE_RcsID", "i4"),
        Typed("A_ARG_TYPE_ConnectionID", "i4"),
        Str("A_ARG_TYPE_ConnectionManager"),
        Evented("SourceProtocolInfo"),
        Evented("SinkProtocolInfo"),
        Str("A_ARG_TYPE_Direction", {"Input", "Output"}),
        Evented("CurrentConnectionIDs"),
    };
    return LfToCrLf(BuildScpd(actions, vars));
}
