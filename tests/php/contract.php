<?php
// The seven operations the library calls, declared a second time, for PHP's
// SOAP extension: a WSDL document per page, RPC style and SOAP-encoded, so
// that an implementation no one here wrote reads and writes the same wire
// form as the library and the substitute service. Host names come from the
// environment (OVSETUP_PRODUCTION_HOST, OVSETUP_SCHEMA_HOST).

function interop_hosts(): array {
    return [
        'production' => getenv('OVSETUP_PRODUCTION_HOST') ?: 'service.ovsetup.test',
        'schema' => getenv('OVSETUP_SCHEMA_HOST') ?: 'schemas.ovsetup.test',
    ];
}

// page => [port type, interface namespace, action (null: namespace#op), operations]
function interop_pages(): array {
    $h = interop_hosts();
    $p = 'http://' . $h['production'];
    $s = 'http://' . $h['schema'];
    return [
        'addDataToQueue' => ['dataQueuePortType', "$p/dataQueue", "$p/addDataToQueue.php/addDataToQueue", [
            'addDataToQueue' => [['clientid' => 'xsd:int', 'datatype' => 'xsd:int', 'data' => 'xsd:string',
                                  'clienttime' => 'xsd:dateTime'], 'xsd:string'],
        ]],
        'registerClient' => ['registerClientPortType', "$p/registerClient", "$p/registerClient.php/registerClient", [
            'registerClient' => [['customerNo' => 'xsd:string', 'machineName' => 'xsd:string'], 'xsd:int'],
        ]],
        'deploymentQueue' => ['deploymentQueuePortType', "$s/getDeploymentQueue",
                              "$p/deploymentQueue.php/getDeploymentQueue", [
            'registerDeployer' => [['customerNo' => 'xsd:string', 'machineName' => 'xsd:string'], 'xsd:int'],
        ]],
        'getSettings' => ['getSettingsPortType', "$p/settingsChanged", null, [
            'getProxyServerList' => [['clientid' => 'xsd:int'], 'types:ctProxyServerList'],
        ]],
        'checkLSPs' => ['checkLSPsPortType', "$s/LSPs", null, [
            'checkLSPs' => [['LSPs' => 'lsp:ctLSPs', 'LSPCount' => 'xsd:int'], 'lsp:ctCheckedLSPs'],
            'checkLSPs2' => [['LSPs' => 'lsp:ctLSPs', 'LSPCount' => 'xsd:int'], 'xsd:string'],
            'addClientLSPs' => [['clientid' => 'xsd:int', 'LSPs' => 'lsp:ctInstalledLSPs', 'LSPCount' => 'xsd:int',
                                 'AllEntries' => 'xsd:string', 'LayeredOver' => 'xsd:string'], 'xsd:string'],
        ]],
    ];
}

function interop_wsdl(string $page, string $location): string {
    $pages = interop_pages();
    if (!isset($pages[$page])) throw new InvalidArgumentException("no page $page");
    [$port, $ns, $action, $operations] = $pages[$page];
    $h = interop_hosts();
    $lsp = 'http://' . $h['schema'] . '/LSPs';
    $types = 'http://' . $h['schema'] . '/settingsChanged';
    $enc = 'http://schemas.xmlsoap.org/soap/encoding/';
    $x = fn($t) => htmlspecialchars($t, ENT_QUOTES | ENT_XML1);

    $fields = fn(array $f) => implode('', array_map(
        fn($n, $t) => "<xsd:element name=\"$n\" type=\"$t\"/>", array_keys($f), $f));
    $array = fn($name, $item) => "<xsd:complexType name=\"$name\"><xsd:complexContent>"
        . "<xsd:restriction base=\"SOAP-ENC:Array\"><xsd:attribute ref=\"SOAP-ENC:arrayType\" "
        . "wsdl:arrayType=\"{$item}[]\"/></xsd:restriction></xsd:complexContent></xsd:complexType>";
    $schema = "<xsd:schema targetNamespace=\"$lsp\">"
        . "<xsd:import namespace=\"$enc\"/>"
        . "<xsd:complexType name=\"ctLSP\"><xsd:all>" . $fields(['LSPName' => 'xsd:string']) . "</xsd:all></xsd:complexType>"
        . "<xsd:complexType name=\"ctCheckedLSP\"><xsd:all>" . $fields([
            'LSPName' => 'xsd:string', 'LSPStatus' => 'xsd:string', 'LSPType' => 'xsd:string',
            'LSPDescription' => 'xsd:string', 'LSPConflict' => 'xsd:int', 'LSPWorkaround' => 'xsd:string',
            'Error' => 'xsd:string']) . "</xsd:all></xsd:complexType>"
        . "<xsd:complexType name=\"ctInstalledLSP\"><xsd:all>" . $fields([
            'LSPName' => 'xsd:string', 'LSPDescription' => 'xsd:string']) . "</xsd:all></xsd:complexType>"
        . $array('ctLSPs', 'lsp:ctLSP') . $array('ctCheckedLSPs', 'lsp:ctCheckedLSP')
        . $array('ctInstalledLSPs', 'lsp:ctInstalledLSP')
        . "</xsd:schema>"
        . "<xsd:schema targetNamespace=\"$types\"><xsd:complexType name=\"ctProxyServerList\"><xsd:all>"
        . $fields(['proxyServerList' => 'xsd:string', 'errors' => 'xsd:string'])
        . "</xsd:all></xsd:complexType></xsd:schema>";

    $messages = $portOps = $bindingOps = '';
    foreach ($operations as $op => [$params, $result]) {
        $parts = implode('', array_map(fn($n, $t) => "<part name=\"$n\" type=\"$t\"/>", array_keys($params), $params));
        $messages .= "<message name=\"{$op}Request\">$parts</message>"
            . "<message name=\"{$op}Response\"><part name=\"return\" type=\"$result\"/></message>";
        $portOps .= "<operation name=\"$op\"><input message=\"tns:{$op}Request\"/>"
            . "<output message=\"tns:{$op}Response\"/></operation>";
        $soapAction = $action ?? "$ns#$op";
        $body = "<soap:body use=\"encoded\" namespace=\"{$x($ns)}\" encodingStyle=\"$enc\"/>";
        $bindingOps .= "<operation name=\"$op\"><soap:operation soapAction=\"{$x($soapAction)}\" style=\"rpc\"/>"
            . "<input>$body</input><output>$body</output></operation>";
    }
    $service = $page === 'addDataToQueue' ? 'dataQueue' : $page;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        . "<definitions name=\"$service\" targetNamespace=\"{$x($ns)}\" xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
        . "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
        . "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:SOAP-ENC=\"$enc\" "
        . "xmlns:tns=\"{$x($ns)}\" xmlns:lsp=\"$lsp\" xmlns:types=\"$types\">"
        . "<types>$schema</types>$messages"
        . "<portType name=\"$port\">$portOps</portType>"
        . "<binding name=\"{$service}Binding\" type=\"tns:$port\">"
        . "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>$bindingOps</binding>"
        . "<service name=\"$service\"><port name=\"{$service}Port\" binding=\"tns:{$service}Binding\">"
        . "<soap:address location=\"{$x($location)}\"/></port></service></definitions>";
}

// A WSDL for `page` in a temporary file (SoapServer and SoapClient take a
// file name or URL); the caller removes it.
function interop_wsdl_file(string $page, string $location): string {
    $file = tempnam(sys_get_temp_dir(), 'ovsetup-wsdl-');
    file_put_contents($file, interop_wsdl($page, $location));
    return $file;
}
