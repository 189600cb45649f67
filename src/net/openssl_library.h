#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// The OpenSSL functions the TLS layer calls, each a pointer into libssl.so.3 and the libcrypto
// it brings. The library is loaded at the first https visit, not at start: https is off by
// default, and a process that never visits an https address never maps the two libraries
// (their pages are a large part of a headless service's resident memory: bench_headless.sh).
// OpenSSL's macros that wrap one of
// these functions (BIO_set_retry_read, SSL_CTX_set_min_proto_version, ...) are spelled out at
// their call sites: a macro names the function itself, which nothing links.
#define CHENGYU_OPENSSL_FUNCTIONS(F)                                                                                   \
    F(ASN1_STRING_get0_data)                                                                                           \
    F(ASN1_STRING_length)                                                                                              \
    F(BIO_clear_flags)                                                                                                 \
    F(BIO_get_data)                                                                                                    \
    F(BIO_get_new_index)                                                                                               \
    F(BIO_meth_new)                                                                                                    \
    F(BIO_meth_set_create)                                                                                             \
    F(BIO_meth_set_ctrl)                                                                                               \
    F(BIO_meth_set_read)                                                                                               \
    F(BIO_meth_set_write)                                                                                              \
    F(BIO_new)                                                                                                         \
    F(BIO_set_data)                                                                                                    \
    F(BIO_set_flags)                                                                                                   \
    F(BIO_set_init)                                                                                                    \
    F(ERR_clear_error)                                                                                                 \
    F(ERR_get_error)                                                                                                   \
    F(ERR_peek_last_error)                                                                                             \
    F(ERR_reason_error_string)                                                                                         \
    F(EVP_sha256)                                                                                                      \
    F(GENERAL_NAMES_free)                                                                                              \
    F(OPENSSL_sk_num)                                                                                                  \
    F(OPENSSL_sk_value)                                                                                                \
    F(SSL_CTX_ctrl)                                                                                                    \
    F(SSL_CTX_free)                                                                                                    \
    F(SSL_CTX_get_security_level)                                                                                      \
    F(SSL_CTX_load_verify_file)                                                                                        \
    F(SSL_CTX_load_verify_locations)                                                                                   \
    F(SSL_CTX_new)                                                                                                     \
    F(SSL_CTX_set_alpn_protos)                                                                                         \
    F(SSL_CTX_set_default_read_buffer_len)                                                                             \
    F(SSL_CTX_set_default_verify_paths)                                                                                \
    F(SSL_CTX_set_options)                                                                                             \
    F(SSL_CTX_set_security_level)                                                                                      \
    F(SSL_alert_desc_string_long)                                                                                      \
    F(SSL_connect)                                                                                                     \
    F(SSL_ctrl)                                                                                                        \
    F(SSL_free)                                                                                                        \
    F(SSL_get0_param)                                                                                                  \
    F(SSL_get_error)                                                                                                   \
    F(SSL_get_ex_data)                                                                                                 \
    F(SSL_get_ex_data_X509_STORE_CTX_idx)                                                                              \
    F(SSL_get_security_level)                                                                                          \
    F(SSL_has_pending)                                                                                                 \
    F(SSL_new)                                                                                                         \
    F(SSL_read)                                                                                                        \
    F(SSL_set_bio)                                                                                                     \
    F(SSL_set_cert_cb)                                                                                                 \
    F(SSL_set_ex_data)                                                                                                 \
    F(SSL_set_info_callback)                                                                                           \
    F(SSL_set_verify)                                                                                                  \
    F(SSL_shutdown)                                                                                                    \
    F(SSL_write)                                                                                                       \
    F(TLS_client_method)                                                                                               \
    F(X509_NAME_ENTRY_get_data)                                                                                        \
    F(X509_NAME_get_entry)                                                                                             \
    F(X509_NAME_get_index_by_NID)                                                                                      \
    F(X509_STORE_CTX_get0_cert)                                                                                        \
    F(X509_STORE_CTX_get_current_cert)                                                                                 \
    F(X509_STORE_CTX_get_error)                                                                                        \
    F(X509_STORE_CTX_get_error_depth)                                                                                  \
    F(X509_STORE_CTX_get_ex_data)                                                                                      \
    F(X509_VERIFY_PARAM_set1_host)                                                                                     \
    F(X509_VERIFY_PARAM_set1_ip_asc)                                                                                   \
    F(X509_VERIFY_PARAM_set_hostflags)                                                                                 \
    F(X509_digest)                                                                                                     \
    F(X509_get_default_cert_file)                                                                                      \
    F(X509_get_default_cert_file_env)                                                                                  \
    F(X509_get_ext_d2i)                                                                                                \
    F(X509_get_signature_info)                                                                                         \
    F(X509_get_subject_name)                                                                                           \
    F(X509_verify_cert_error_string)

struct OpenSslLibrary {
#define CHENGYU_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    CHENGYU_OPENSSL_FUNCTIONS(CHENGYU_OPENSSL_POINTER)
#undef CHENGYU_OPENSSL_POINTER
};

// The system's OpenSSL, loaded by the first call (any thread) and kept for the life of the
// process. Raises AppError (TlsFailure::LibraryMissing) when libssl.so.3 or one of the
// functions cannot be found; a later call tries again.
const OpenSslLibrary &openSsl();

// The same from the given library file (a name the loader looks up, or a path).
OpenSslLibrary loadOpenSsl(const char *file);
