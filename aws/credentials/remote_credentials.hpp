// Credential sources reached over HTTP: STS AssumeRoleWithWebIdentity, the
// container credentials endpoint and EC2 instance metadata (IMDSv2).
#pragma once

#include <string>
#include <string_view>

#include "aws/credentials/credentials.hpp"
#include "aws/credentials/secrets.hpp"

namespace aws {

// AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN (and AWS_ROLE_SESSION_NAME):
// exchanges the token for credentials at STS. Nothing when the token file
// variable is unset; an error when the role is missing.
FoundCredentials FromWebIdentity(const CredentialsContext& ctx);

// The STS call itself, unsigned, with the standard retries.
result::Result<Credentials> AssumeRoleWithWebIdentity(const CredentialsContext& ctx,
                                                      const std::string& roleArn,
                                                      const std::string& sessionName,
                                                      const std::string& token);

// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI, with
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE / _TOKEN. Plain http only to
// loopback and the container agents' addresses.
FoundCredentials FromContainer(const CredentialsContext& ctx);

// IMDSv2: a token PUT, then the role's credentials; 1 s timeout, one try.
// When the token request times out or is answered 403, 404 or 405, the
// same requests without a token (IMDSv1), unless AWS_EC2_METADATA_V1_DISABLED
// (or, with it unset, the profile's ec2_metadata_v1_disabled) is true: then
// an error saying so. Skipped when AWS_EC2_METADATA_DISABLED is true;
// nothing when the service does not answer. The service is at
// AWS_EC2_METADATA_SERVICE_ENDPOINT (else the profile's
// ec2_metadata_service_endpoint), else at http://[fd00:ec2::254] when
// AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE (else the profile's
// ec2_metadata_service_endpoint_mode) is IPv6, else at http://169.254.169.254.
FoundCredentials FromInstanceMetadata(const CredentialsContext& ctx);

// The credentials of a container or instance metadata JSON document.
result::Result<Credentials> ParseCredentialsDocument(std::string_view body, std::string_view what,
                                                     const Secrets& secrets);

// The text of the first <tag>...</tag> inside `xml`, entities decoded.
std::optional<std::string> XmlText(std::string_view xml, std::string_view tag);

}  // namespace aws
