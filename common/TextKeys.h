/*
 * Defines every translation key the programs use as one X-macro list, so that a single list of
 * pairs yields both the named constants and the array of all keys. Each X(constant, key) entry
 * becomes an inline constexpr TextKey in keys:: and one element of keys::kEveryKey, in list order.
 * That array is what a test can walk to check each key against the translation table. TextKey only
 * wraps a string_view, and Translations uses that view to look up a row. The alias at the end lets
 * callers write kiv::keys::kAddress instead of kiv::common::keys::kAddress.
 */
#pragma once

#include <string_view>

namespace kiv::common {

// A message key of the translation table. Texts are asked for by these named
// keys only, never by a string typed at the call: a test checks every key
// below against the table, so a misspelt key cannot quietly show itself to a
// user.
struct TextKey {
    // Explicit, so a plain string cannot turn into a TextKey at a call site; texts can then be
    // asked for only through the named constants. Being constexpr, the constants are built at
    // compile time.
    constexpr explicit TextKey(std::string_view k) : key(k) {}
    // A non-owning view. The constants below point at string literals, which live for the whole
    // program; a TextKey built from a temporary string would dangle.
    std::string_view key;
};

// Every key the programs ask for, as X(constant, key).
#define KIV_TEXT_KEYS(X) \
    X(kAddress, "s_address") \
    X(kAdjust, "s_adjust") \
    X(kAinvite, "s_Ainvite") \
    X(kAll, "s_all") \
    X(kBaddate, "s_baddate") \
    X(kBadport, "s_badport") \
    X(kBirthday, "s_birthday") \
    X(kBroad, "s_broad") \
    X(kBroadcast, "s_Broadcast") \
    X(kCallnotlog, "s_callnotlog") \
    X(kCamend, "s_camend") \
    X(kCamStart, "s_camStart") \
    X(kCantfind, "s_cantfind") \
    X(kCellular, "s_Cellular") \
    X(kCheck, "s_check") \
    X(kChgDetails, "s_ChgDetails") \
    X(kChgpass, "s_chgpass") \
    X(kChgPassWD, "s_ChgPassWD") \
    X(kChkset, "s_chkset") \
    X(kCity, "s_city") \
    X(kClear, "s_clear") \
    X(kCloseav, "s_closeav") \
    X(kCloseserver, "s_closeserver") \
    X(kCntfail, "s_cntfail") \
    X(kCyry, "s_cyry") \
    X(kCz, "s_cz") \
    X(kDdxc, "s_ddxc") \
    X(kDecline, "s_decline") \
    X(kDel, "s_del") \
    X(kDept, "s_dept") \
    X(kDetail, "s_detail") \
    X(kDisable, "s_disable") \
    X(kDisconnect, "s_disconnect") \
    X(kDownloadspeed, "s_downloadspeed") \
    X(kEmail, "s_email") \
    X(kFailinitCam, "s_failinitCam") \
    X(kFailinitMic, "s_failinitMic") \
    X(kFailinitSpk, "s_failinitSpk") \
    X(kFailtrans, "s_failtrans") \
    X(kFault, "s_fault") \
    X(kFax, "s_fax") \
    X(kFemale, "s_female") \
    X(kFile, "s_file") \
    X(kFind, "s_find") \
    X(kFinish, "s_Finish") \
    X(kFirstname, "s_firstname") \
    X(kFont, "s_font") \
    X(kFontsize, "s_fontsize") \
    X(kGender, "s_gender") \
    X(kGender1, "s_gender1") \
    X(kInvisible, "s_invisible") \
    X(kInvite, "s_invite") \
    X(kInviteAudio, "s_InviteAudio") \
    X(kInviteVideo, "s_InviteVideo") \
    X(kIP, "s_IP") \
    X(kJobtitle, "s_Jobtitle") \
    X(kLastname, "s_lastname") \
    X(kLefttime, "s_lefttime") \
    X(kLog, "s_log") \
    X(kMale, "s_male") \
    X(kMsg, "s_msg") \
    X(kMyContact, "s_myContact") \
    X(kMydept, "s_mydept") \
    X(kNewsign, "s_newsign") \
    X(kNext, "s_Next") \
    X(kNoanswer, "s_noanswer") \
    X(kNocam, "s_nocam") \
    X(kNoright, "s_noright") \
    X(kNoserver, "s_noserver") \
    X(kNote, "s_note") \
    X(kNotlog, "s_notlog") \
    X(kNotlog1, "s_notlog1") \
    X(kNotsent, "s_notsent") \
    X(kOffline, "s_offline") \
    X(kOfflinemsg, "s_offlinemsg") \
    X(kOldwrong, "s_oldwrong") \
    X(kOne, "s_one") \
    X(kOnline, "s_online") \
    X(kPhone, "s_phone") \
    X(kPort, "s_Port") \
    X(kPostcode, "s_postcode") \
    X(kPwdlong, "s_pwdlong") \
    X(kPwdmatch, "s_pwdmatch") \
    X(kPwdnotchanged, "s_pwdnotchanged") \
    X(kRecContact, "s_recContact") \
    X(kRecFile, "s_recFile") \
    X(kReinstall, "s_reinstall") \
    X(kRemark, "s_remark") \
    X(kRepeatlog, "s_repeatlog") \
    X(kSay, "s_say") \
    X(kScreeshot, "s_screeshot") \
    X(kSeldept, "s_seldept") \
    X(kSelusr, "s_selusr") \
    X(kSend, "s_send") \
    X(kServer, "s_Server") \
    X(kServerrun, "s_serverrun") \
    X(kServerstart, "s_serverstart") \
    X(kServerstop, "s_serverstop") \
    X(kServerstop1, "s_serverstop1") \
    X(kSignin, "s_signin") \
    X(kSigning, "s_signing") \
    X(kSignintime, "s_signintime") \
    X(kSignout, "s_signout") \
    X(kSize0, "s_size0") \
    X(kSize1, "s_size1") \
    X(kState, "s_state") \
    X(kStopserver, "s_stopserver") \
    X(kSuctrans, "s_suctrans") \
    X(kSure, "s_sure") \
    X(kSuredis, "s_suredis") \
    X(kTalk, "s_talk") \
    X(kTalk1, "s_talk1") \
    X(kTime, "s_time") \
    X(kToolong, "s_toolong") \
    X(kToomanymembers, "s_toomanymembers") \
    X(kUdpfail, "s_udpfail") \
    X(kUpdatefail, "s_updatefail") \
    X(kUploadspeed, "s_uploadspeed") \
    X(kUser, "s_user") \
    X(kUsername, "s_username") \
    X(kVideo, "s_video") \
    X(kVinvite, "s_Vinvite") \
    X(kVoice, "s_voice") \
    X(kVoipend, "s_voipend") \
    X(kVoipstart, "s_voipstart") \
    X(kWait, "s_wait") \
    X(kWith, "s_with") \
    X(kWronguser, "s_wronguser")

namespace keys {
// Each list entry expands to one constant. For example, X(kAddress, "s_address") gives inline
// constexpr TextKey kAddress{"s_address"}. Because the variable is inline, the header can be
// included in many translation units and there is still one object per key.
#define KIV_DECLARE_TEXT_KEY(name, key) inline constexpr TextKey name{key};
// Expanding the list a second time with a comma-emitting macro fills kEveryKey, so a key added to
// the list is both declared and listed without a second edit.
KIV_TEXT_KEYS(KIV_DECLARE_TEXT_KEY)
#undef KIV_DECLARE_TEXT_KEY

#define KIV_LIST_TEXT_KEY(name, key) name,
inline constexpr TextKey kEveryKey[] = {KIV_TEXT_KEYS(KIV_LIST_TEXT_KEY)};
#undef KIV_LIST_TEXT_KEY
}  // namespace keys

}  // namespace kiv::common

namespace kiv {
namespace keys = common::keys;
}  // namespace kiv
