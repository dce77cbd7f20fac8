<?xml version="1.0" encoding="UTF-8"?>
<!-- The site chooser page: rendered by the built-in server over the site-list document (or over a
     search result of it). Choosing a site opens its top page with "selectsite". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:str="http://exslt.org/strings" exclude-result-prefixes="str">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:param name="sys_name"/>
  <xsl:param name="sys_nmus"/>
  <xsl:param name="sys_version"/>
  <xsl:param name="sys_copurl"/>
  <xsl:param name="sys_maker"/>
  <xsl:param name="search"/>
  <xsl:param name="searchword"/>
  <xsl:param name="searchlogic">and</xsl:param>
  <xsl:param name="sys_refusal"/>

  <xsl:template match="/">
    <html lang="ja">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:value-of select="$sys_name"/> - 管理情報の選択</title>
        <link rel="stylesheet" type="text/css" href="/RESFILE/style.css"/>
      </head>
      <body>
        <div class="header">
          <span class="product"><xsl:value-of select="$sys_name"/></span>
          <h1>管理情報の選択</h1>
        </div>
        <xsl:if test="$sys_refusal != ''">
          <p class="refusal"><xsl:value-of select="$sys_refusal"/></p>
        </xsl:if>
        <form class="search" action="/00SELECT.XSL" method="get">
          <input type="hidden" name="search" value="on"/>
          <label>検索語 <input type="text" name="searchword" size="30" value="{$searchword}"/></label>
          <select name="searchlogic">
            <option value="and"><xsl:if test="$searchlogic = 'and'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>すべての語を含む</option>
            <option value="or"><xsl:if test="$searchlogic = 'or'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>いずれかの語を含む</option>
            <option value="andx"><xsl:if test="$searchlogic = 'andx'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>語をこの順に含む</option>
            <option value="phrase"><xsl:if test="$searchlogic = 'phrase'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>語句に一致</option>
          </select>
          <button type="submit">検索</button>
          <a href="/00SELECT.XSL">一覧に戻る</a>
        </form>
        <xsl:apply-templates select="site/contents[@id='1']"/>
        <xsl:apply-templates select="site/contents[@id='-1']/item[@value='開始年']"/>
        <div class="footer">
          <xsl:value-of select="$sys_name"/>
          <xsl:text> </xsl:text>
          <xsl:value-of select="$sys_version"/>
          <xsl:if test="$sys_maker != ''"> / <xsl:value-of select="$sys_maker"/></xsl:if>
        </div>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="contents">
    <xsl:if test="@name = '検索結果'">
      <p class="result">「<xsl:value-of select="@searchtext"/>」の検索結果：<xsl:value-of select="@count"/> 件
        <xsl:if test="@count &gt; 500">（先頭の500件を表示しています）</xsl:if></p>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="item">
        <table class="list">
          <tr><th>No.</th><th>コード</th><th>名称</th><th>開始年</th><th>発注者</th></tr>
          <xsl:for-each select="item">
            <tr>
              <td class="number"><xsl:value-of select="format-number(@id + 1, '000000')"/></td>
              <td><xsl:value-of select="sf[@name='コード']/@value"/></td>
              <td><a href="/index.xsl?selectsite={@id}"><xsl:value-of select="sf[@name='名称']/@value"/>
                <xsl:if test="not(sf[@name='名称']/@value != '')"><xsl:value-of select="@value"/></xsl:if></a></td>
              <td><xsl:value-of select="sf[@name='開始年']/@value"/></td>
              <td><xsl:value-of select="sf[@name='発注者']/@value"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </xsl:when>
      <xsl:otherwise>
        <p class="empty">表示できる管理情報がありません。</p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="item[@value='開始年']">
    <xsl:if test="sf">
      <p class="narrow">開始年で絞込：
        <xsl:for-each select="sf">
          <a href="/00SELECT.XSL?search=on&amp;searchlogic=and&amp;searchword={str:encode-uri(string(@value), true())}"><xsl:value-of select="@value"/></a>
          <xsl:text> </xsl:text>
        </xsl:for-each>
      </p>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
