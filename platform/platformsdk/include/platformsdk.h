#ifndef PLATFORMSDK_H
#define PLATFORMSDK_H

/*
 * The platform library's interface: single-packet knock, login, request
 * transport and tunnel control towards the controller. Texts are NUL-terminated
 * UTF-8. Calls return 0 when accepted; any other value is a failure code that
 * callers hand on unchanged (-1 not initialised, -2 invalid argument, -3
 * already initialised, -4 no session, -5 data folder not writable). Events
 * arrive on a thread of the library, one at a time and in order; none arrives
 * after QRVSDPFini has returned. The wire protocol is platform/PROTOCOL.md.
 */

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

#if defined(__GNUC__)
#define QRVSDP_EXPORT __attribute__((visibility("default")))
#else
#define QRVSDP_EXPORT
#endif

/* Size of the buffer handed to QRVSDPDeviceId: at most 36 characters and a NUL. */
#define QRVSDP_DEVICE_ID_SIZE 37

/* Event callback: event code, text (may be empty, never kept by the callee), user pointer. */
typedef int (*QRVSDPEventCallBack)(int event, const char *text, void *user);

QRVSDP_EXPORT int QRVSDPInit(const char *data_path, int log_level);
QRVSDP_EXPORT int QRVSDPSetEventCallBack(QRVSDPEventCallBack callback, void *user);
QRVSDP_EXPORT int QRVSDPKnock(const char *login_param);
QRVSDP_EXPORT int QRVSDPLogin(int login_type, const char *login_param);
QRVSDP_EXPORT int QRVSDPLogout(void);
QRVSDP_EXPORT int QRVSDPSendRequest(int kind, const char *text);
QRVSDP_EXPORT int QRVSDPDeviceId(char *buffer, int size);
QRVSDP_EXPORT int QRVSDPFini(void);

#ifdef __cplusplus
}

class QRVSDP_EXPORT HXPathUtil {
public:
    // Folder of the running program, without a trailing "/".
    static std::string GetAppModulePath();
    // Creates a folder and its missing parents; true when it exists afterwards.
    static bool mkdirs(const std::string &path);
};
#endif

#endif /* PLATFORMSDK_H */
