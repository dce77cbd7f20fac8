<?xml version="1.0" encoding="UTF-8"?>
<!--
  管理ファイル（INDEX_C.XML / INDEX_D.XML）の変換。
  工事完成図書（工事件名等を持つもの）は contents 104「工事管理情報」へ、設計業務等（業務件名等を
  持つもの）は contents 102「業務管理情報」へ取り込みます。
  基礎情報・工事件名等（業務件名等）・場所情報・施設情報・発注者情報・請負者情報（受注者情報）・業務情報を
  それぞれ一つの item とし、その下の末端の要素を要素名のまま sf にします（繰返しの要素は同名の sf
  が複数になります）。予備とソフトメーカ用TAGは取り込みません。
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- 文書全体からでも文書要素からでも同じ結果にします。 -->
  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <xsl:template match="/*">
    <site>
      <xsl:choose>
        <xsl:when test="業務件名等">
          <contents id="102" name="業務管理情報" value="業務管理情報" count="">
            <xsl:apply-templates select="基礎情報 | 業務件名等 | 場所情報 | 施設情報 | 発注者情報 | 受注者情報 | 業務情報" mode="item"/>
          </contents>
        </xsl:when>
        <xsl:otherwise>
          <contents id="104" name="工事管理情報" value="工事管理情報" count="">
            <xsl:apply-templates select="基礎情報 | 工事件名等 | 場所情報 | 施設情報 | 発注者情報 | 請負者情報 | 受注者情報" mode="item"/>
          </contents>
        </xsl:otherwise>
      </xsl:choose>
    </site>
  </xsl:template>

  <xsl:template match="*" mode="item">
    <item id="" name="{local-name()}" value="{local-name()}">
      <xsl:if test="local-name() = '基礎情報'">
        <sf name="DTD_version" value="{normalize-space(/*/@DTD_version)}"/>
      </xsl:if>
      <xsl:for-each select=".//*[not(*)]">
        <sf name="{local-name()}" value="{normalize-space(.)}"/>
      </xsl:for-each>
    </item>
  </xsl:template>
</xsl:stylesheet>
